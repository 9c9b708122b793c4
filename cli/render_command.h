// vireloom render: renders frames and clips of the effect through the reference host.
#pragma once

int render_command(int argc, char** argv);
