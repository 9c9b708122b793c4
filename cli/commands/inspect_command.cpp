/*
 * Turns an optional settings file and an optional frame file into the render parameter block,
 * prints it as JSON, and can add pixels that the CPU renderer computes from that same block.
 * add_inspect_command ties the options to an InspectOptions, which run_inspect reads after
 * parsing. Inputs are checked in the order settings, frame, glyph pack, pixels, because the pixel
 * limits come from the finished block. The JSON is written in one piece at the end, so a failing
 * run leaves no partial output on stdout.
 */
#include "inspect_command.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "KelvaneKernel.h"
#include "cli_common.h"
#include "effect_module.h"
#include "frame_setup.h"
#include "glyph_pack.h"
#include "glyph_set.h"
#include "input_file.h"
#include "json_io.h"
#include "settings.h"

namespace {

const CommandInfo kInspect = {
    "inspect", "print the render block of a settings record and a frame, and pixels rendered from it",
    "vireloom inspect [--settings S.json] [--frame F.json] [--pixels X,Y ...]",
    "Prints, as one JSON object, the render block (\"block\": every field by name) that frame\n"
    "setup builds from a settings record and a frame, and with --pixels the straight float RGBA\n"
    "that the CPU renderer gives at those output pixels over a transparent source (\"pixels\").",
    "Exit codes: 0 success, 1 a render error, 2 bad usage (unreadable or malformed JSON, an\n"
    "unknown key, a value of the wrong type, a pixel outside the output)."};

const char kSettingsHelp[] =
    "a JSON object whose keys are Settings field names (char_size,\n"
    "palette, head_color, ...). Absent keys keep their defaults (no file:\n"
    "all defaults). Floats are numbers or \"nan\", \"inf\", \"-inf\"; colours\n"
    "[r, g, b]; ints whole numbers; bools true or false. Values are\n"
    "sanitised by frame setup as the effect does.";

const char kFrameHelp[] =
    "a JSON object of the frame facts; absent keys take these defaults:\n"
    "  out_w, out_h            0    output size in pixels\n"
    "  out_x0, out_y0          0    output pixel (0, 0) in downsampled layer pixels\n"
    "  ds_x, ds_y              1    layer pixels per output pixel\n"
    "  layer_w, layer_h        out_w x ds_x, out_h x ds_y\n"
    "  time                    0    seconds\n"
    "  frame_duration          1/24 seconds\n"
    "  shutter_angle           0    fraction of a frame (1 = 360 degrees)\n"
    "  shutter_phase           0    fraction of a frame\n"
    "  low_quality             false\n"
    "  camera_dof              false\n"
    "  camera_focus, camera_aperture, camera_blur   0\n"
    "  cam0, cam1              absent: not usable, so cam0 is the default\n"
    "                          camera of the layer and cam1 is cam0\n"
    "A camera is {\"pos\": [x, y, z], \"ax\": [..], \"ay\": [..], \"az\": [..],\n"
    "\"zoom\": z}, all five keys given. Numbers may also be \"nan\", \"inf\", \"-inf\".";

}  // namespace

// --- the command --------------------------------------------------------------------------

namespace {

// A read error is passed on as read_input_file worded it, while a parse error gets the path put in
// front, since the parser is given only the text.
bool load_json(const std::string& path, json::Value& doc, std::string& err) {
  std::string text;
  if (!read_input_file(path, text, err)) return false;
  if (!json::parse(text, doc, err)) {
    err = path + ": " + err;
    return false;
  }
  return true;
}

struct Pixel {
  int x;
  int y;
};

// Splits at the first comma, and each half must be one whole number: "12,7" gives 12 and 7, while
// "12", "12," and "1,2,3" fail, the last because "2,3" is not a number. Negative values pass here;
// run_inspect holds them against the output size. px is written only on success.
bool parse_pixel(const std::string& arg, Pixel& px) {
  const size_t comma = arg.find(',');
  long x = 0, y = 0;
  // The int limits make the casts below lossless where long is wider than int.
  if (comma == std::string::npos || !parse_whole(std::string_view(arg).substr(0, comma), INT_MIN, INT_MAX, x) ||
      !parse_whole(std::string_view(arg).substr(comma + 1), INT_MIN, INT_MAX, y))
    return false;
  px.x = static_cast<int>(x);
  px.y = static_cast<int>(y);
  return true;
}

// The pixels of --pixels, rendered by the CPU renderer over a transparent source.
bool render_pixels(const ZR_Params& block, const GlyphSet* glyphs, const std::vector<Pixel>& pixels,
                   json::Value& out) {
  try {
    // Null stands for no pack, and glyph_set() then supplies the set. Running out of memory there
    // becomes a false return, which run_inspect reports as a render error.
    if (!glyphs) glyphs = glyph_set();
  } catch (const std::bad_alloc&) {
    return false;
  }
  out = json::Value::array();
  const ZR_RGBA transparent = {0.0f, 0.0f, 0.0f, 0.0f};
  for (const Pixel& px : pixels) {
    const ZR_RGBA c = zr_render_pixel(&block, glyphs->atlas, glyphs->metrics, glyphs->gtab, px.x, px.y, transparent);
    out.push_back({{"x", px.x},
                   {"y", px.y},
                   {"rgba", {json::real(c.r), json::real(c.g), json::real(c.b), json::real(c.a)}}});
  }
  return true;
}

}  // namespace

CLI::App& add_inspect_command(CommandTable& table, InspectOptions& o) {
  CLI::App& cmd = table.add_command(kInspect);
  table.add_value(cmd, "--settings", o.settings, "S.json", kSettingsHelp, "a file name");
  table.add_value(cmd, "--frame", o.frame, "F.json", kFrameHelp, "a file name");
  table.add_list(cmd, "--pixels", o.pixels, "X,Y ...",
                 "output pixels to render, 0 <= X < out_w, 0 <= Y < out_h", "at least one X,Y");
  table.add_glyphs(cmd, o.glyphs);
  return cmd;
}

int run_inspect(const InspectOptions& o) {
  Settings settings;
  FrameInput frame;
  std::string err;
  // The parser refuses an empty value, so an empty name can only mean that the option was not
  // given; the record then keeps its defaults.
  if (!o.settings.empty()) {
    json::Value doc;
    if (!load_json(o.settings, doc, err)) return fail(kExitUsage, err);
    if (!read_settings_json(doc, settings, err)) return fail(kExitUsage, o.settings + ": " + err);
  }
  if (!o.frame.empty()) {
    json::Value doc;
    if (!load_json(o.frame, doc, err)) return fail(kExitUsage, err);
    if (!read_frame_json(doc, frame, err)) return fail(kExitUsage, o.frame + ": " + err);
  }

  // pack refers into glyphs, and its set is used as late as render_pixels, so glyphs has to stay
  // in scope until then.
  GlyphPackFile glyphs;
  if (!o.glyphs.empty() && !read_glyph_pack_file(o.glyphs, glyphs, err)) return fail(kExitUsage, err);
  const std::shared_ptr<const GlyphPack>& pack = glyphs.pack;
  ZR_Params block;
  // The block and the pixels must agree on the glyph set: the pack's set is used both here and in
  // render_pixels, or in neither.
  if (pack)
    build_render_params(settings, frame, pack->set(), block);
  else
    build_render_params(settings, frame, block);

  std::vector<Pixel> pixels;
  // A frame without a size has no valid pixel at all, so this case gets its own hint instead of "0
  // <= X < 0" from the loop below.
  if (!o.pixels.empty() && (block.out_w <= 0 || block.out_h <= 0))
    return fail(kExitUsage, "--pixels needs an output of some size: give --frame F.json with out_w and out_h (as "
                            "{\"out_w\": 640, \"out_h\": 360}); without them the frame is " +
                                std::to_string(block.out_w) + "x" + std::to_string(block.out_h));
  for (const std::string& a : o.pixels) {
    Pixel px;
    // The upper bounds are exclusive: with a 640 by 360 output, 639,359 is accepted and 640,0 is
    // refused.
    if (!parse_pixel(a, px) || px.x < 0 || px.y < 0 || px.x >= block.out_w || px.y >= block.out_h) {
      return fail(kExitUsage, "bad pixel \"" + a + "\": expected X,Y with 0 <= X < " + std::to_string(block.out_w) +
                                  " and 0 <= Y < " + std::to_string(block.out_h) + " (out_w, out_h of the frame)");
    }
    pixels.push_back(px);
  }

  json::Value doc = {{"block", block_json(block)}};
  // Without --pixels the key is left out, not written as an empty array.
  if (!pixels.empty()) {
    json::Value rendered;
    if (!render_pixels(block, pack ? &pack->set() : nullptr, pixels, rendered))
      return fail(kExitRenderError, "out of memory while building the glyph metrics");
    doc["pixels"] = std::move(rendered);
  }
  const std::string text = json::dump(doc, 2);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitOk;
}

