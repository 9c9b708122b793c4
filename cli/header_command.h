// vireloom header: the effect's header row as the effect controls panel shows it, and what a
// click on it does.
#pragma once

// argv holds the options after the command name.
int header_command(int argc, char** argv);
