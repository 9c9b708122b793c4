/*
 * Reads the options by hand, opens the effect module in a host session, asks it for its About text
 * and prints that line by line. A usage error ends the command before any module is opened.
 */
#include "about_command.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cli_common.h"
#include "effect_module.h"

namespace {

const char kUsage[] =
    "usage: vireloom about [--module PATH]\n"
    "\n"
    "Prints the effect's About text, one line per line.\n"
    "\n"
    "  --module PATH   the effect module to ask (default: the one next to vireloom, else the built one)\n"
    "\n"
    "Exit codes: 0 success, 1 the module cannot be loaded, 2 bad usage.\n";

}  // namespace

int about_command(int argc, char** argv) {
  std::string module;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    const bool joined = arg.rfind("--module=", 0) == 0;
    if (arg != "--module" && !joined) {
      std::fputs(kUsage, stderr);
      return fail(kExitUsage, "unknown option " + arg);
    }
    if (joined) {
      module = arg.substr(std::strlen("--module="));
    } else if (i + 1 < argc) {
      module = argv[++i];
    } else {
      // Clears a path given earlier, so that "--module a --module" is refused just as "--module="
      // is.
      module.clear();
    }
    if (module.empty()) return fail(kExitUsage, "--module needs a path");
  }

  HostSession host;
  if (!open_effect_module(host, module)) return kExitRenderError;
  std::string text;
  const PF_Err err = host_about(host, text);
  if (err != PF_Err_NONE)
    return fail(kExitRenderError, "the module answered the About command with error " + std::to_string(err));
  // The host's message lines are separated by carriage returns.
  size_t start = 0;
  while (true) {
    const size_t cr = text.find('\r', start);
    // For the last line cr is npos, and substr cuts the huge count at the end of the text. "A\rB"
    // prints A, then B; an empty text prints one empty line.
    std::printf("%s\n", text.substr(start, cr - start).c_str());
    if (cr == std::string::npos) break;
    start = cr + 1;
  }
  return kExitOk;
}
