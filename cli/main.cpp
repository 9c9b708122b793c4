// vireloom: the command-line side of the effect.
#include <cstdio>
#include <cstring>
#include <string>

#include "about_command.h"
#include "cli_common.h"
#include "glyphs_command.h"
#include "header_command.h"
#include "inspect_command.h"
#include "render_command.h"
#include "params_command.h"

namespace {

const char kUsage[] =
    "usage: vireloom COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  about     print the effect's About text\n"
    "  glyphs    list the character sets, draw contact sheets of their glyphs, export the glyph data\n"
    "  header    draw the effect's header row, or tell what a click on it does\n"
    "  inspect   print the render block of a settings record and a frame, and pixels rendered from it\n"
    "  render    render frames or a clip of the effect: PNG, OpenEXR, or video through ffmpeg\n"
    "  params    list the effect's parameters and which controls the panel enables for given values\n"
    "\n"
    "vireloom COMMAND --help shows the options of a command.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUsage : kExitOk;
  }
  const std::string command = argv[1];
  if (command == "about") return about_command(argc - 2, argv + 2);
  if (command == "glyphs") return glyphs_command(argc - 2, argv + 2);
  if (command == "header") return header_command(argc - 2, argv + 2);
  if (command == "inspect") return inspect_command(argc - 2, argv + 2);
  if (command == "render") return render_command(argc - 2, argv + 2);
  if (command == "params") return params_command(argc - 2, argv + 2);
  std::fputs(kUsage, stderr);
  return fail(kExitUsage, "unknown command " + command);
}
