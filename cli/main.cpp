// vireloom: the command-line side of the effect.
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "about_command.h"
#include "cli_common.h"
#include "command_line.h"
#include "farm_command.h"
#include "glyphs_command.h"
#include "header_command.h"
#include "input_file.h"
#include "inspect_command.h"
#include "params_command.h"
#include "render_command.h"
#include "studio_command.h"

namespace {

const CommandInfo kHelp = {"help", "print the list of commands, or the options of one", "vireloom help [COMMAND]",
                           "", ""};

// Registers each command with its own options struct, lets the table parse argv into them, then
// runs the chosen one. The structs are handed over by reference, so they have to stay alive and in
// place until the dispatch below has read them. `command` is an out-parameter so that main can
// still name the command after an exception.
int run(int argc, char** argv, std::string& command) {
  CommandTable table;
  AboutOptions about;
  GlyphsOptions glyphs;
  HeaderOptions header;
  InspectOptions inspect;
  RenderOptions render;
  ParamsOptions params;
  StudioOptions studio;
  FarmOptions farm;
  const CLI::App& about_cmd = add_about_command(table, about);
  const CLI::App& glyphs_cmd = add_glyphs_command(table, glyphs);
  const CLI::App& header_cmd = add_header_command(table, header);
  const CLI::App& inspect_cmd = add_inspect_command(table, inspect);
  const CLI::App& render_cmd = add_render_command(table, render);
  const CLI::App& params_cmd = add_params_command(table, params);
  const CLI::App& studio_cmd = add_studio_command(table, studio);
  const CLI::App& farm_cmd = add_farm_command(table, farm);
  CLI::App& help_cmd = table.add_command(kHelp);
  std::string topic;
  help_cmd.add_option("COMMAND", topic, "a command");

  const int parsed = table.parse(argc, argv);
  // Zero or more is a finished exit code; a negative result means that a command is still to be
  // run.
  if (parsed >= 0) return parsed;
  const CLI::App* chosen = table.chosen();
  if (chosen) command = chosen->get_name();
  // Commands are told apart by address, against the references that the add functions returned, so
  // a new command needs both its registration above and a line here. What matches none of them
  // falls through to help.
  if (chosen == &about_cmd) return run_about(about);
  if (chosen == &glyphs_cmd) return run_glyphs(glyphs);
  if (chosen == &header_cmd) return run_header(header);
  if (chosen == &inspect_cmd) return run_inspect(inspect);
  // Goes through render_command, not run_render, because the options must first become a
  // RenderPlan.
  if (chosen == &render_cmd) return render_command(render);
  if (chosen == &params_cmd) return run_params(params);
  if (chosen == &studio_cmd) return run_studio(studio);
  if (chosen == &farm_cmd) return run_farm(farm);
  // vireloom help [COMMAND]
  const CLI::App* of = nullptr;
  // Without a topic `of` stays null, and the help below is not about one command.
  if (!topic.empty()) {
    std::vector<std::string> names;
    for (const CLI::App* c : table.app().get_subcommands({})) {
      if (c->get_name() == topic) of = c;
      names.push_back(c->get_name());
    }
    const std::string nearest = nearest_name(topic, names);
    if (!of)
      return usage_error(kHelp, "unknown command " + topic + (nearest.empty() ? "" : " (did you mean " + nearest + "?)"));
  }
  std::fputs(table.help(of).c_str(), stdout);
  return kExitOk;
}

}  // namespace

// Memory running out, anywhere, is an error the command reports, never an abort.
int main(int argc, char** argv) {
  std::string command;
  const auto in = [&command] { return "vireloom" + (command.empty() ? "" : " " + command); };
  // Handlers are tried from top to bottom: bad_alloc and length_error both derive from
  // std::exception, so the general handler has to stay last or it would take them.
  try {
    return run(argc, argv, command);
  } catch (const OutOfMemory& e) {
    return fail(kExitRenderError, std::string("out of memory while ") + e.what());
  } catch (const std::bad_alloc&) {
    return fail(kExitRenderError, "out of memory in " + in());
  } catch (const std::length_error&) {
    // What a container says of a size beyond any it can hold.
    return fail(kExitRenderError, "out of memory in " + in());
  } catch (const std::exception& e) {
    return fail(kExitRenderError, in() + " failed: " + e.what());
  }
}
