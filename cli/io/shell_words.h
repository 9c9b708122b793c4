// Text that goes into shell scripts and command lines: words quoted so that a POSIX shell reads
// them back unchanged, and the checks and escapes of text that must never break a script's line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One word as a POSIX shell reads it back: as it is when every byte is one of the ASCII letters,
// digits and _-./:=,+@%, else in single quotes, with a ' written as '\''. (No shell word holds
// a NUL byte; see control_character.)
std::string shell_word(const std::string& word);

// A command line as a POSIX shell reads it back: the words, each as shell_word gives it, with
// spaces between. The first word is quoted too where the shell would otherwise take it for an
// assignment (NAME=value) or a reserved word (if, time, ...).
std::string shell_command(const std::vector<std::string>& argv);

// Where the first control character (bytes 0 to 31 and 127: line breaks, tabs, escapes, NUL) is
// in text, or npos.
size_t control_character(const std::string& text);

// Text as a message or a script's comment may show it: control characters as \n, \r, \t or
// \xHH, everything else as it is, so that nothing of it can break or rewrite a line.
std::string escaped_text(const std::string& text);
