// vireloom about: the effect module's About text.
#pragma once

// argv holds the options after the command name.
int about_command(int argc, char** argv);
