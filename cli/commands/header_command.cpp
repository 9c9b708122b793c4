/*
 * Draws the effect's header row to a PNG, or reports what a click on it does, by sending panel
 * events to the effect module through a HostSession. run_header checks every option before it
 * loads the module, then hands the open session to click or draw. Both send their events, look at
 * the error code in the PanelEventResult first, and return the exit code. The module does the
 * drawing and the click handling itself; the code here sets up the panel and turns the results
 * into a picture or text.
 */
#include "header_command.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_common.h"
#include "effect_module.h"
#include "host_url_opener.h"
#include "png_io.h"
#include "output_files.h"

namespace {

const CommandInfo kHeader = {
    "header", "draw the effect's header row, or tell what a click on it does",
    "vireloom header --out FILE.png [--scale 1|2] [--theme THEME] [--force] [--module PATH]\n"
    "vireloom header --click X,Y [--module PATH]",
    "Draws the effect's header row as the effect controls panel shows it, over the panel colour,\n"
    "or reports what a click at X,Y (panel pixels from the header's top-left corner) does: the\n"
    "web link (the address the effect hands to the browser; none is started), the About text, or\n"
    "nothing.",
    "Exit codes: 0 success, 1 the module cannot be loaded or the picture written, 2 bad usage."};

// Colours as 0xRRGGBB, the form parse_rgb produces.
struct Theme {
  std::uint32_t panel, text, accent;
};

// Accepts exactly six hex digits after an optional leading #, so #3D9BFF gives 0x3D9BFF. Each
// digit is checked first because strtoul alone would accept signs, spaces and a 0x prefix. out is
// left alone on failure.
bool parse_rgb(std::string s, std::uint32_t& out) {
  if (!s.empty() && s[0] == '#') s.erase(0, 1);
  if (s.size() != 6) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  out = static_cast<std::uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
  return true;
}

bool parse_theme(const std::string& s, Theme& theme) {
  if (s == "dark") {
    theme = {0x232323, 0xC8C8C8, 0x3D9BFF};
    return true;
  }
  if (s == "light") {
    theme = {0xDCDCDC, 0x1F1F1F, 0x0A64D2};
    return true;
  }
  // b is looked for only after a first comma was found; otherwise it stays npos and the one test
  // below covers both missing commas. A fourth colour stays in the last piece, which is then
  // longer than six digits and refused. A failure may leave theme partly filled, so callers must
  // not use it then.
  const size_t a = s.find(','), b = a == std::string::npos ? a : s.find(',', a + 1);
  if (b == std::string::npos) return false;
  return parse_rgb(s.substr(0, a), theme.panel) && parse_rgb(s.substr(a + 1, b - a - 1), theme.text) &&
         parse_rgb(s.substr(b + 1), theme.accent);
}

// The limits of 100000 either way keep both values well inside an int, so the casts lose nothing.
// Negative values are let through, as a click may lie outside the header.
bool parse_point(const std::string& s, int& x, int& y) {
  const size_t comma = s.find(',');
  long lx = 0, ly = 0;
  if (comma == std::string::npos || !parse_whole(std::string_view(s).substr(0, comma), -100000, 100000, lx) ||
      !parse_whole(std::string_view(s).substr(comma + 1), -100000, 100000, ly))
    return false;
  x = static_cast<int>(lx);
  y = static_cast<int>(ly);
  return true;
}

int click(HostSession& host, int x, int y) {
  // Has to be in place before the click is sent, since it records the browser starts that are read
  // from it afterwards.
  UrlOpenerStandIn opener;
  if (!opener.ready()) return fail(kExitRenderError, opener.error());
  const PanelEventResult cursor = host_cursor_over_header(host, x, y);
  const PanelEventResult r = host_click_header(host, x, y);
  // Both events are checked together; if both failed, the click's error is the one shown.
  if (r.err != PF_Err_NONE || cursor.err != PF_Err_NONE)
    return fail(kExitRenderError, "the module answered the event with error " + std::to_string(r.err ? r.err : cursor.err));
  // The cursor value counts only if the module says it handled the event.
  const bool finger = cursor.out_flags & PF_EO_HANDLED_EVENT && cursor.cursor == PF_Cursor_FINGER_POINTER;
  // A handled click with a message is the About text; one without is taken as a web link, even
  // when no start was recorded.
  if (!(r.out_flags & PF_EO_HANDLED_EVENT)) {
    std::printf("nothing\n");
  } else if (!r.message.empty()) {
    std::printf("About:\n");
    print_host_lines(r.message);
  } else {
    const auto starts = opener.starts();
    if (starts.empty()) std::printf("web link: no address opened\n");
    for (const auto& args : starts) {
      std::string line = "web link:";
      for (const std::string& a : args) line += " " + a;
      std::printf("%s\n", line.c_str());
    }
  }
  std::printf("pointer: %s\n", finger ? "finger" : "unchanged");
  return kExitOk;
}

// The scale and theme are set before the draw event, because the module draws with them. The
// canvas size is read only afterwards: 294 x 54 at scale 1, 588 x 108 at scale 2. A refused
// overwrite is a usage error, a failed write is not.
int draw(HostSession& host, int scale, const Theme& theme, const std::string& out, bool force) {
  std::string error;
  if (!may_write(out, force, error)) return fail(kExitUsage, error);
  host.panel.screen_scale = scale;
  host_set_theme(host, theme.panel, theme.text, theme.accent);
  const PanelEventResult r = host_draw_header(host);
  if (r.err != PF_Err_NONE) return fail(kExitRenderError, "the module answered the draw event with error " + std::to_string(r.err));
  const std::vector<std::uint8_t> rgb = host_panel_rgb8(host);
  if (!write_png(out, packed_image(host.panel.canvas_width, host.panel.canvas_height, 3, rgb.data()), error)) return fail(kExitRenderError, error);
  return kExitOk;
}

}  // namespace

// The defaults named in the help are not set here: run_header uses the scale and theme as it finds
// them in o, and refuses an empty scale.
CLI::App& add_header_command(CommandTable& table, HeaderOptions& o) {
  CLI::App& cmd = table.add_command(kHeader);
  table.add_value(cmd, "--out", o.out, "FILE.png", "the picture of the row, (294 x 54) x scale pixels");
  table.add_value(cmd, "--click", o.click, "X,Y", "what a click at X,Y does");
  table.add_value(cmd, "--scale", o.scale, "1|2", "the screen's density (default 1)");
  table.add_value(cmd, "--theme", o.theme, "THEME", "dark (default), light, or PANEL,TEXT,ACCENT as three RRGGBB colours");
  table.add_switch(cmd, "--force", o.force, "overwrite FILE.png");
  table.add_module(cmd, o.module);
  return cmd;
}

int run_header(const HeaderOptions& o) {
  // Equal means neither or both were given; exactly one is wanted.
  if (o.out.empty() == o.click.empty()) return usage_error(kHeader, "give either --out FILE.png or --click X,Y");
  if (o.scale != "1" && o.scale != "2") return usage_error(kHeader, "--scale is 1 or 2, not " + o.scale);
  Theme theme{};
  // Checked for a click as well, although only draw uses the theme, so a bad --theme or --scale
  // fails in both modes.
  if (!parse_theme(o.theme, theme))
    return usage_error(kHeader, "--theme is dark, light or PANEL,TEXT,ACCENT as RRGGBB colours, not " + o.theme);
  int x = 0, y = 0;
  if (!o.click.empty() && !parse_point(o.click, x, y))
    return usage_error(kHeader, "--click takes X,Y in whole panel pixels, not " + o.click);

  HostSession host;
  if (!open_effect_module(host, o.module)) return kExitRenderError;
  if (!o.click.empty()) return click(host, x, y);
  return draw(host, o.scale == "2" ? 2 : 1, theme, o.out, o.force);
}
