#pragma once

// vireloom glyphs: list the character sets, draw their contact sheets, export the data.
int glyphs_command(int argc, char** argv);
