/*
 * Implements a command that shows what frame setup makes of a settings record and a frame. Two
 * optional JSON files are read strictly into Settings and FrameInput, build_render_params turns
 * these into a ZR_Params block, and the block is printed field by field as JSON, followed on
 * request by single pixels from the CPU renderer. The readers share one convention: they return
 * false with a message naming the key, and the first failure ends the command. Output is collected
 * in a json::Writer and printed at the very end, so a failed run leaves no partial JSON on stdout.
 */
#include "inspect_command.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "KelvaneKernel.h"
#include "cli_common.h"
#include "frame_setup.h"
#include "glyph_set.h"
#include "json.h"
#include "settings.h"

namespace {

// Goes to stdout for --help and to stderr ahead of the message for an unknown option. The frame
// keys listed here are matched by hand in read_frame_json, so a key added there needs a line here
// as well.
const char kUsage[] =
    "usage: vireloom inspect [--settings S.json] [--frame F.json] [--pixels X,Y ...]\n"
    "\n"
    "Prints, as one JSON object, the render block (\"block\": every field by name) that frame\n"
    "setup builds from a settings record and a frame, and with --pixels the straight float RGBA\n"
    "that the CPU renderer gives at those output pixels over a transparent source (\"pixels\").\n"
    "\n"
    "  --settings S.json   a JSON object whose keys are Settings field names (char_size,\n"
    "                      palette, head_color, ...). Absent keys keep their defaults (no file:\n"
    "                      all defaults). Floats are numbers or \"nan\", \"inf\", \"-inf\"; colours\n"
    "                      [r, g, b]; ints whole numbers; bools true or false. Values are\n"
    "                      sanitised by frame setup as the effect does.\n"
    "  --frame F.json      a JSON object of the frame facts; absent keys take these defaults:\n"
    "                        out_w, out_h            0    output size in pixels\n"
    "                        out_x0, out_y0          0    output pixel (0, 0) in downsampled layer pixels\n"
    "                        ds_x, ds_y              1    layer pixels per output pixel\n"
    "                        layer_w, layer_h        out_w x ds_x, out_h x ds_y\n"
    "                        time                    0    seconds\n"
    "                        frame_duration          1/24 seconds\n"
    "                        shutter_angle           0    fraction of a frame (1 = 360 degrees)\n"
    "                        shutter_phase           0    fraction of a frame\n"
    "                        low_quality             false\n"
    "                        camera_dof              false\n"
    "                        camera_focus, camera_aperture, camera_blur   0\n"
    "                        cam0, cam1              absent: not usable, so cam0 is the default\n"
    "                                                camera of the layer and cam1 is cam0\n"
    "                      A camera is {\"pos\": [x, y, z], \"ax\": [..], \"ay\": [..], \"az\": [..],\n"
    "                      \"zoom\": z}, all five keys given. Numbers may also be \"nan\", \"inf\", \"-inf\".\n"
    "  --pixels X,Y ...    output pixels to render, 0 <= X < out_w, 0 <= Y < out_h\n"
    "\n"
    "Exit codes: 0 success, 1 a render error, 2 bad usage (unreadable or malformed JSON, an\n"
    "unknown key, a value of the wrong type, a pixel outside the output).\n";

// --- reading values ---------------------------------------------------------------------

std::string got(const json::Value& v) { return std::string(", got ") + json::type_name(v.type); }

// JSON has no literals for NaN and the infinities, so they come as strings in exactly these three
// spellings; "NaN" or "+inf" is refused. out is written only on success.
bool read_double(const json::Value& v, const std::string& key, double& out, std::string& err) {
  if (v.type == json::Type::Number) {
    out = v.number;
    return true;
  }
  if (v.type == json::Type::String) {
    if (v.text == "nan") out = std::nan("");
    else if (v.text == "inf") out = HUGE_VAL;
    else if (v.text == "-inf") out = -HUGE_VAL;
    else {
      err = "key \"" + key + "\": expected a number or \"nan\", \"inf\", \"-inf\", got the string " + json::quote(v.text);
      return false;
    }
    return true;
  }
  err = "key \"" + key + "\": expected a number" + got(v);
  return false;
}

bool read_float(const json::Value& v, const std::string& key, float& out, std::string& err) {
  // Read through read_double so that floats accept the same three strings and give the same
  // messages; NaN and the infinities survive the narrowing.
  double d;
  if (!read_double(v, key, d, err)) return false;
  out = static_cast<float>(d);  // beyond float range becomes an infinity, as from the host
  return true;
}

bool read_int(const json::Value& v, const std::string& key, int& out, std::string& err) {
  // The floor test refuses fractions such as 2.5 and also NaN, which is unequal to itself. The
  // range test has to precede the cast below, because converting a double outside int's range is
  // undefined: 3000000000 is refused here, while 1e3 passes as 1000.
  if (v.type != json::Type::Number || std::floor(v.number) != v.number || v.number < INT_MIN || v.number > INT_MAX) {
    err = "key \"" + key + "\": expected a whole number from " + std::to_string(INT_MIN) + " to " +
          std::to_string(INT_MAX) + (v.type == json::Type::Number ? ", got " + v.text : got(v));
    return false;
  }
  out = static_cast<int>(v.number);
  return true;
}

bool read_bool(const json::Value& v, const std::string& key, bool& out, std::string& err) {
  // Strict on the type: 0, 1 and "true" are refused, not converted.
  if (v.type != json::Type::Bool) {
    err = "key \"" + key + "\": expected true or false" + got(v);
    return false;
  }
  out = v.boolean;
  return true;
}

// Checks the type and the exact length only, so that callers can then index items 0 to n - 1
// without checks of their own. The elements are checked by whichever reader the caller applies to
// them.
bool read_array(const json::Value& v, const std::string& key, size_t n, std::string& err) {
  if (v.type != json::Type::Array || v.items.size() != n) {
    err = "key \"" + key + "\": expected an array of " + std::to_string(n) + " numbers" +
          (v.type == json::Type::Array ? ", got " + std::to_string(v.items.size()) + " items" : got(v));
    return false;
  }
  return true;
}

bool read_rgb(const json::Value& v, const std::string& key, Rgb& out, std::string& err) {
  if (!read_array(v, key, 3, err)) return false;
  // Each component is named by its index, so a bad green value is reported as "head_color[1]".
  // Reading stops at the first bad one, and the components before it have then already been
  // stored.
  return read_float(v.items[0], key + "[0]", out.r, err) && read_float(v.items[1], key + "[1]", out.g, err) &&
         read_float(v.items[2], key + "[2]", out.b, err);
}

bool read_rect(const json::Value& v, const std::string& key, IntRect& out, std::string& err) {
  if (!read_array(v, key, 4, err)) return false;
  // The order in the array is left, top, right, bottom, so the last two numbers are edges and not
  // a width and height.
  return read_int(v.items[0], key + "[0]", out.left, err) && read_int(v.items[1], key + "[1]", out.top, err) &&
         read_int(v.items[2], key + "[2]", out.right, err) && read_int(v.items[3], key + "[3]", out.bottom, err);
}

// what is the subject of the message: "settings" or "frame" for a whole document, or a quoted key
// for a nested object.
bool read_object(const json::Value& v, const std::string& what, std::string& err) {
  if (v.type != json::Type::Object) {
    err = what + ": expected a JSON object" + got(v);
    return false;
  }
  return true;
}

bool read_setting(const std::string& key, const json::Value& v, Settings& s, std::string& err) {
// Each macro turns one entry of settings_fields.h into a comparison with the field's name and a
// return, so the include below expands to a chain of ifs. A field added to that list with one of
// these kinds is readable here without further work. The defaults and limits in the entries are
// not used: a value is stored as given, and sanitising is left to frame setup.
#define VL_SETTING_INT(name, def, lo, hi) \
  if (key == #name) return read_int(v, key, s.name, err);
#define VL_SETTING_SEED(name, def) \
  if (key == #name) return read_int(v, key, s.name, err);
#define VL_SETTING_BOOL(name, def) \
  if (key == #name) return read_bool(v, key, s.name, err);
#define VL_SETTING_FLOAT(name, def, bad, lo, hi) \
  if (key == #name) return read_float(v, key, s.name, err);
#define VL_SETTING_ANGLE(name, def, bad) \
  if (key == #name) return read_float(v, key, s.name, err);
#define VL_SETTING_RGB(name, def_r, def_g, def_b, bad, lo, hi) \
  if (key == #name) return read_rgb(v, key, s.name, err);
#include "settings_fields.h"
  // These three are matched by name here, and the rectangles need a reader that none of the macros
  // above uses.
  if (key == "result_rect") return read_rect(v, key, s.result_rect, err);
  if (key == "source_rect") return read_rect(v, key, s.source_rect, err);
  if (key == "needs_source") return read_bool(v, key, s.needs_source, err);
  // Reached when no name matched. An unknown key is an error, so a misspelt setting cannot quietly
  // leave its default in force.
  err = "unknown key \"" + key + "\" (keys are the Settings field names)";
  return false;
}

}  // namespace

bool read_settings_json(const json::Value& doc, Settings& s, std::string& err) {
  if (!read_object(doc, "settings", err)) return false;
  // Only keys in the document are touched, so s must arrive holding the defaults. On failure the
  // keys before the bad one have already been stored, so the caller should drop s.
  for (const auto& [key, v] : doc.members) {
    if (!read_setting(key, v, s, err)) return false;
  }
  return true;
}

namespace {

// Taking out as a reference to an array of 3 lets the compiler refuse an array of another length.
bool read_vec3(const json::Value& v, const std::string& key, double (&out)[3], std::string& err) {
  if (!read_array(v, key, 3, err)) return false;
  for (int i = 0; i < 3; ++i) {
    if (!read_double(v.items[i], key + "[" + std::to_string(i) + "]", out[i], err)) return false;
  }
  return true;
}

bool read_camera(const json::Value& v, const std::string& key, CameraPose& c, std::string& err) {
  if (!read_object(v, "key \"" + key + "\"", err)) return false;
  // Unknown keys are looked for before missing ones, so a misspelt "zom" is reported by its own
  // name and not as a missing "zoom".
  for (const auto& m : v.members) {
    if (m.first != "pos" && m.first != "ax" && m.first != "ay" && m.first != "az" && m.first != "zoom") {
      err = "unknown key \"" + key + "." + m.first + "\" (a camera has pos, ax, ay, az and zoom)";
      return false;
    }
  }
  const char* names[] = {"pos", "ax", "ay", "az", "zoom"};
  for (const char* n : names) {
    if (!v.find(n)) {
      err = "key \"" + key + "\": missing key \"" + n + "\" (a camera has pos, ax, ay, az and zoom)";
      return false;
    }
  }
  // The loop above has found all five keys, which is what allows the results of find to be
  // dereferenced here. Messages carry the full path, for example "cam0.pos[2]".
  return read_vec3(*v.find("pos"), key + ".pos", c.pos, err) && read_vec3(*v.find("ax"), key + ".ax", c.ax, err) &&
         read_vec3(*v.find("ay"), key + ".ay", c.ay, err) && read_vec3(*v.find("az"), key + ".az", c.az, err) &&
         read_double(*v.find("zoom"), key + ".zoom", c.zoom, err);
}

}  // namespace

bool read_frame_json(const json::Value& doc, FrameInput& f, std::string& err) {
  if (!read_object(doc, "frame", err)) return false;
  // f must arrive with its defaults, as absent keys are skipped. Each branch sets ok, including
  // the last one for unknown keys, so the test after the chain covers them all.
  for (const auto& [key, v] : doc.members) {
    bool ok;
    if (key == "out_w") ok = read_int(v, key, f.out_w, err);
    else if (key == "out_h") ok = read_int(v, key, f.out_h, err);
    else if (key == "out_x0") ok = read_int(v, key, f.out_x0, err);
    else if (key == "out_y0") ok = read_int(v, key, f.out_y0, err);
    else if (key == "ds_x") ok = read_double(v, key, f.ds_x, err);
    else if (key == "ds_y") ok = read_double(v, key, f.ds_y, err);
    else if (key == "layer_w") ok = read_double(v, key, f.layer_w, err);
    else if (key == "layer_h") ok = read_double(v, key, f.layer_h, err);
    else if (key == "time") ok = read_double(v, key, f.time, err);
    else if (key == "frame_duration") ok = read_double(v, key, f.frame_duration, err);
    else if (key == "shutter_angle") ok = read_double(v, key, f.shutter_angle, err);
    else if (key == "shutter_phase") ok = read_double(v, key, f.shutter_phase, err);
    else if (key == "cam0") ok = read_camera(v, key, f.cam0, err);
    else if (key == "cam1") ok = read_camera(v, key, f.cam1, err);
    else if (key == "low_quality") ok = read_bool(v, key, f.low_quality, err);
    else if (key == "camera_dof") ok = read_bool(v, key, f.camera_dof, err);
    else if (key == "camera_focus") ok = read_double(v, key, f.camera_focus, err);
    else if (key == "camera_aperture") ok = read_double(v, key, f.camera_aperture, err);
    else if (key == "camera_blur") ok = read_double(v, key, f.camera_blur, err);
    else {
      err = "unknown key \"" + key + "\" (see vireloom inspect --help for the frame keys)";
      ok = false;
    }
    if (!ok) return false;
  }
  // Without a layer size the output covers the whole layer.
  auto ratio = [](double ds) { return ds > 0.0 && std::isfinite(ds) ? ds : 1.0; };
  // Done after the loop, since out_w and ds_x may stand anywhere in the object: out_w 960 with
  // ds_x 2 gives layer_w 1920. A ds that is zero, negative, NaN or infinite counts as 1. The test
  // is for the key and not for a value of 0, so an explicit layer_w of 0 is kept.
  if (!doc.find("layer_w")) f.layer_w = f.out_w * ratio(f.ds_x);
  if (!doc.find("layer_h")) f.layer_h = f.out_h * ratio(f.ds_y);
  return true;
}

namespace {

bool load_json(const std::string& path, json::Value& doc, std::string& err) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    err = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  // fread returns 0 both at the end of the file and on an error, and ferror tells them apart.
  // errno is saved before fclose, which may change it.
  const bool failed = std::ferror(in) != 0;
  const int read_errno = errno;
  std::fclose(in);
  if (failed) {
    err = "cannot read " + path + ": " + std::strerror(read_errno);
    return false;
  }
  if (!json::parse(text, doc, err)) {
    // Messages from here already contain the path. Those of read_settings_json and read_frame_json
    // do not, so inspect_command puts the path in front of them.
    err = path + ": " + err;
    return false;
  }
  return true;
}

struct Pixel {
  int x;
  int y;
};

// Checks the form only: two whole numbers around one comma. "-1,5" passes here and is refused by
// the caller's range check.
bool parse_pixel(const std::string& arg, Pixel& px) {
  const size_t comma = arg.find(',');
  if (comma == std::string::npos) return false;
  const char* b = arg.data();
  const char* e = b + arg.size();
  const auto rx = std::from_chars(b, b + comma, px.x);
  // from_chars stops at the first character it cannot use, so the end pointer must be exactly at
  // the comma. This refuses "12 ,3" and "1.5,3"; a leading space or '+', an empty number and one
  // beyond int give an error code instead.
  if (rx.ec != std::errc() || rx.ptr != b + comma) return false;
  const auto ry = std::from_chars(b + comma + 1, e, px.y);
  return ry.ec == std::errc() && ry.ptr == e && comma > 0;
}

// --- writing the block ------------------------------------------------------------------

void write_field(json::Writer& w, int v) { w.integer(v); }
void write_field(json::Writer& w, unsigned int v) { w.integer(v); }
void write_field(json::Writer& w, float v) { w.real(v); }

// Nested arrays work by the template calling itself for each row. The int, unsigned and float
// forms must stay above it, because the inner call finds overloads for such element types only if
// they are declared before this point.
template <typename T, size_t N>
void write_field(json::Writer& w, const T (&a)[N]) {
  w.begin_array(true);
  for (const auto& x : a) write_field(w, x);
  w.end_array();
}

// A camera within the block, member by member. The pad members are written too, so a comparison of
// two outputs also compares them.
void write_field(json::Writer& w, const ZR_Camera& c) {
  w.begin_object(true);
  w.key("pos");
  write_field(w, c.pos);
  w.key("ax");
  write_field(w, c.ax);
  w.key("ay");
  write_field(w, c.ay);
  w.key("az");
  write_field(w, c.az);
  w.key("zoom");
  write_field(w, c.zoom);
  w.key("pad0");
  write_field(w, c.pad0);
  w.key("pad1");
  write_field(w, c.pad1);
  w.key("pad2");
  write_field(w, c.pad2);
  w.end_object();
}

void write_block(json::Writer& w, const ZR_Params& p) {
  w.begin_object();
// Each entry of the field list becomes a key and a write_field call, with the overload chosen by
// the member's type; offset and bytes are not used. A new member of a type without an overload
// stops the build here. The macro is undefined afterwards so that the list can be included again
// with another meaning.
#define ZR_FIELD(name, offset, bytes) \
  w.key(#name);                      \
  write_field(w, p.name);
#include "ZR_ParamsFields.h"
#undef ZR_FIELD
  w.end_object();
}

}  // namespace

int inspect_command(int argc, char** argv) {
  std::string settings_path, frame_path;
  std::vector<Pixel> pixels;
  std::vector<std::string> pixel_args;
  // argv starts with the first option, not with a program or command name. Options take effect in
  // order, so --help wins over a mistake only when it comes first.
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (a == "--settings" || a == "--frame") {
      // The next argument is taken as the file name whatever it looks like, even one starting with
      // "--". When an option is repeated the last file counts.
      if (i + 1 >= argc) return fail(kExitUsage, a + " needs a file name");
      (a == "--settings" ? settings_path : frame_path) = argv[++i];
    } else if (a == "--pixels") {
      // Values run up to the next argument starting with "--", so "--pixels 3,4 5,6 --frame
      // f.json" takes two. One with a single dash, such as "-1,5", is still taken and then refused
      // as a bad pixel. A repeated --pixels adds to the list.
      const int first = i + 1;
      while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) pixel_args.push_back(argv[++i]);
      if (i + 1 == first) return fail(kExitUsage, "--pixels needs at least one X,Y");
    } else {
      std::fputs(kUsage, stderr);
      return fail(kExitUsage, "unknown option " + a);
    }
  }

  // Both start from their own defaults and stay so when no file is named, so the command also
  // works without options.
  Settings settings;
  FrameInput frame;
  std::string err;
  if (!settings_path.empty()) {
    json::Value doc;
    if (!load_json(settings_path, doc, err)) return fail(kExitUsage, err);
    if (!read_settings_json(doc, settings, err)) return fail(kExitUsage, settings_path + ": " + err);
  }
  if (!frame_path.empty()) {
    json::Value doc;
    if (!load_json(frame_path, doc, err)) return fail(kExitUsage, err);
    if (!read_frame_json(doc, frame, err)) return fail(kExitUsage, frame_path + ": " + err);
  }

  ZR_Params block;
  build_render_params(settings, frame, block);

  // Pixels are checked only now because the limits come from the finished block, whose size is the
  // one handed to the renderer. With an out_w or out_h of 0 no pixel can pass. All are checked
  // before the first is rendered.
  for (const std::string& a : pixel_args) {
    Pixel px;
    if (!parse_pixel(a, px) || px.x < 0 || px.y < 0 || px.x >= block.out_w || px.y >= block.out_h) {
      return fail(kExitUsage, "bad pixel \"" + a + "\": expected X,Y with 0 <= X < " + std::to_string(block.out_w) +
                                  " and 0 <= Y < " + std::to_string(block.out_h) + " (out_w, out_h of the frame)");
    }
    pixels.push_back(px);
  }

  json::Writer w;
  w.begin_object();
  w.key("block");
  write_block(w, block);
  // The glyph data is fetched only when pixels are asked for, so printing the block alone does not
  // depend on it. Running out of memory is reported as a render error, not as bad usage.
  if (!pixel_args.empty()) {
    const GlyphSet* glyphs = nullptr;
    try {
      glyphs = glyph_set();
    } catch (const std::bad_alloc&) {
      return fail(kExitRenderError, "out of memory while building the glyph metrics");
    }
    w.key("pixels");
    w.begin_array();
    const ZR_RGBA transparent = {0.0f, 0.0f, 0.0f, 0.0f};
    for (const Pixel& px : pixels) {
      // Evaluates one output pixel by itself over a fully transparent source, so the result holds
      // no colour from a layer beneath. Results follow the order of the command line, and a pixel
      // given twice is rendered and listed twice.
      const ZR_RGBA c = zr_render_pixel(&block, glyphs->atlas, glyphs->metrics, glyphs->gtab, px.x, px.y, transparent);
      w.begin_object(true);
      w.key("x");
      w.integer(px.x);
      w.key("y");
      w.integer(px.y);
      w.key("rgba");
      w.begin_array();
      w.real(c.r);
      w.real(c.g);
      w.real(c.b);
      w.real(c.a);
      w.end_array();
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  const std::string text = w.finish();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitOk;
}
