/*
 * Registers the studio subcommand and runs it from parsed options to exit code. The options are
 * checked first, then the stop signals are blocked, the session is opened and the server is
 * started on it. From there the calling thread only waits for a signal, while requests are served
 * elsewhere. Bad options end as usage errors before the session or a port is opened.
 */
#include "studio_command.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli_common.h"
#include "input_file.h"
#include "module_library.h"
#include "platform_web.h"
#include "render_plan.h"
#include "scene_file.h"
#include "studio_server.h"
#include "studio_session.h"

namespace {

const CommandInfo kStudio = {
    "studio", "the effect's panel and a live preview in the browser",
    "vireloom studio [--port N] [--open] [--size WxH] [--fps N] [--preset P.json] [--scene S.json]\n"
    "vireloom studio [--listen ADDR] [--out-dir DIR] [--module PATH] [--glyphs PACK]",
    "Starts a web server on this machine and prints its address: the effect's panel, a preview\n"
    "rendered through the same module and host as vireloom render, presets, and whole-clip renders\n"
    "into the output folder. The address carries a random token; requests without it, or from\n"
    "pages of other sites, are refused. Ctrl-C stops the server.",
    "Exit codes: 0 stopped by Ctrl-C, 1 the module cannot start or the port cannot be opened,\n"
    "2 bad usage."};

}  // namespace

CLI::App& add_studio_command(CommandTable& table, StudioOptions& o) {
  CLI::App& cmd = table.add_command(kStudio);
  // Kept as text, so a port left out (empty) differs from a typed 0, which run_studio refuses.
  table.add_value(cmd, "--port", o.port, "N", "the port to listen on (default: any free one)");
  table.add_switch(cmd, "--open", o.open, "open the address in the desktop's browser");
  table.add_value(cmd, "--size", o.size, "WxH", "composition size in pixels (default 640x360, or the --scene's)");
  table.add_value(cmd, "--fps", o.fps, "N", "frames per second of the clip (default 24)");
  table.add_repeated(cmd, "--preset", o.presets, "FILE.json", "start from these values (as vireloom render --preset)",
                     "a file");
  table.add_value(cmd, "--scene", o.scene, "FILE.json", "composition size, 3D layer switch and camera (see the README)");
  table.add_value(cmd, "--listen", o.listen, "ADDR",
                  "the address to listen on (default 127.0.0.1); any other address lets\n"
                  "every machine that reaches it and knows the token drive the studio");
  table.add_value(cmd, "--out-dir", o.out_dir, "DIR",
                  "the folder that presets and renders are saved in (default: the current one)");
  table.add_module(cmd, o.module);
  table.add_glyphs(cmd, o.glyphs);
  return cmd;
}

int run_studio(const StudioOptions& o) {
  // The size, frame rate, scene and presets are taken as vireloom render takes them.
  StudioSetup setup;
  setup.render.size = o.size;
  setup.render.fps = o.fps;
  setup.render.scene = o.scene;
  setup.render.module = o.module;
  setup.render.glyphs = o.glyphs;
  setup.render.params.presets = o.presets;
  // The plan is not used after this check; planning here turns bad render options into a usage
  // error early.
  RenderPlan plan;
  std::string error;
  if (!plan_render(setup.render, false, plan, error)) return usage_error(kStudio, error);
  // Stays 0 without --port, meaning any free port. "--port 0" and "--port 65536" both fall outside
  // the range and are refused.
  long port = 0;
  if (!o.port.empty() && !parse_whole(o.port, 1, 65535, port))
    return usage_error(kStudio, "--port takes 1 to 65535, not " + o.port);

  StudioServerOptions so;
  if (!o.listen.empty()) so.listen = o.listen;
  so.port = static_cast<int>(port);
  // An empty path would fail the folder check below, so the current folder is named explicitly.
  so.out_dir = o.out_dir.empty() ? "." : o.out_dir;
  std::error_code ec;
  // With ec the check does not throw: a missing or unreadable path gives false and ends as a usage
  // error.
  if (!std::filesystem::is_directory(so.out_dir, ec)) return usage_error(kStudio, "--out-dir " + so.out_dir + " is not a folder");
  so.program = running_executable_path();
  so.module = o.module;
  so.glyphs = o.glyphs;

  // Ctrl-C and SIGTERM are taken by this thread alone, which then stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // New threads inherit this mask, so it must be set before the session and server can start any.
  // A thread with SIGINT unblocked could take Ctrl-C and end the process by the default action,
  // skipping server.stop().
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  StudioSession session;
  // The exit code hangs on the message's wording: an error that begins with "cannot start" is a
  // render error, any other a usage error. Rewording that prefix changes the exit code.
  if (!session.open(setup, error)) return fail(error.rfind("cannot start", 0) == 0 ? kExitRenderError : kExitUsage, error);
  // Declared after the session, so it is destroyed first on every return path.
  StudioServer server;
  if (!server.start(session, so, error)) return fail(kExitRenderError, error);
  std::printf("Vireloom studio: %s\n", server.address().c_str());
  if (!is_loopback_address(so.listen))
    std::printf("listening on %s: any machine that reaches it and has the address can use it\n", so.listen.c_str());
  std::printf("Ctrl-C stops it.\n");
  // Piped output is buffered in full; without the flush a program reading the address would see
  // nothing while this thread waits.
  std::fflush(stdout);
  if (o.open && !open_address_in_browser(server.address().c_str()))
    std::fprintf(stderr, "vireloom: could not open a browser; open the address above\n");
  int sig = 0;
  // A signal that came during startup is still pending and ends the wait at once.
  sigwait(&stop_signals, &sig);
  server.stop();
  return kExitOk;
}
