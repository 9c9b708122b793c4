/*
 * Registers the about subcommand and later runs it: add_about_command ties the module option to
 * AboutOptions, and run_about opens the module named there, asks it for its text and prints it,
 * turning a failure into an exit code.
 */
#include "about_command.h"

#include <string>

#include "cli_common.h"
#include "effect_module.h"

namespace {

const CommandInfo kAbout = {
    "about", "print the effect's About text", "vireloom about [--module PATH]",
    "Prints the effect's About text, one line per line.",
    "Exit codes: 0 success, 1 the module cannot be loaded, 2 bad usage."};

}  // namespace

CLI::App& add_about_command(CommandTable& table, AboutOptions& o) {
  CLI::App& cmd = table.add_command(kAbout);
  table.add_module(cmd, o.module);
  return cmd;
}

int run_about(const AboutOptions& o) {
  HostSession host;
  if (!open_effect_module(host, o.module)) return kExitRenderError;
  std::string text;
  const PF_Err err = host_about(host, text);
  if (err != PF_Err_NONE)
    return fail(kExitRenderError, "the module answered the About command with error " + std::to_string(err));
  print_host_lines(text);
  return kExitOk;
}
