// vireloom render: frames or a clip of the effect, as PNG, OpenEXR, or video through ffmpeg.
// The options as given (render_plan.h), what they ask for with every value checked (the plan),
// and the render (render_session.h).
#pragma once

#include "command_line.h"
#include "render_plan.h"

CLI::App& add_render_command(CommandTable& table, RenderOptions& o);

// The three steps, for the command line.
int render_command(const RenderOptions& o);
