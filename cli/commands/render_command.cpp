/*
 * Connects the render command to the planner and the renderer: the options are stored as given,
 * plan_render turns them into a checked plan, and run_render carries it out only if planning
 * succeeded.
 */
#include "render_command.h"

#include <string>

#include "render_plan.h"
#include "render_session.h"
#include "video_out.h"

namespace {

const CommandInfo kRender = {
    "render", "render frames or a clip of the effect: PNG, OpenEXR, or video through ffmpeg",
    "vireloom render [OPTIONS]",
    "Renders the effect into a video or a sequence of images. Without options: the default look,\n"
    "one seamless loop (5 seconds) at 640x360 and 24 fps, into out/rain.mp4 when ffmpeg is\n"
    "installed, else into out/rain_%04d.png.",
    "A --set value may also be keyframes: \"Name=[[seconds, value], ...]\".\n"
    "Ctrl-C, SIGTERM and SIGHUP stop the render: finished image files stay, a video being\n"
    "written is removed.\n"
    "Exit codes: 0 success, 1 a render or write error or an interrupted render, 2 bad usage."};

}  // namespace

// Help lists options in the order they are added, so --out-dir follows the ones from
// add_render_options.
CLI::App& add_render_command(CommandTable& table, RenderOptions& o) {
  CLI::App& cmd = table.add_command(kRender);
  add_render_options(table, cmd, o);
  table.add_value(cmd, "--out-dir", o.out_dir, "DIR",
                  "--out names files inside DIR: a relative name without \"..\", and no\n"
                  "link inside DIR is followed (for a folder that others can write in)");
  return cmd;
}

// With --out given, ffmpeg_available is not called and plan_render receives false, which then
// means "not asked" and not "not installed".
int render_command(const RenderOptions& o) {
  RenderPlan plan;
  std::string error;
  // ffmpeg is asked only when the default output depends on it: starting it costs more than
  // rendering a small frame.
  if (!plan_render(o, o.out.empty() && ffmpeg_available(), plan, error)) return usage_error(kRender, error);
  return run_render(plan, kRender);
}
