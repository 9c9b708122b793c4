#pragma once

// vireloom inspect: prints the render block that frame setup makes of a settings record and
// a frame, and optionally what the CPU renderer gives at some output pixels.
int inspect_command(int argc, char** argv);
