// vireloom params: the effect's parameters as the module registers them, and which controls the
// panel enables for the given values.
#pragma once

// argv holds the options after the command name.
int params_command(int argc, char** argv);
