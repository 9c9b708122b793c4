// Files in the user's temporary directory and the local clock: the operating-system side of the
// effect's log file. One source file per system.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

// The user's temporary directory, ending in a path separator, written zero-terminated into
// buffer. Returns the length of the path; 0 when the system names none. A path that does not fit
// (length + 1 > capacity) is not written, and its length is returned, so callers check for 0 and
// for a length above their own limit.
std::size_t temp_directory(char* buffer, std::size_t capacity);

// Opens path for appending in binary mode, creating it readable and writable by its owner only.
// Null when the file cannot be opened, and when the path names anything but a regular file of
// the current user that has no other name: a symbolic or hard link planted in a shared directory
// can never redirect the writes (or a truncation) to another file.
std::FILE* open_private_append(const char* path);

// Empties a file opened by open_private_append, in place; false when it cannot.
bool truncate_open_file(std::FILE* file);

// The local calendar time of t; false when the system cannot convert it.
bool local_time(std::time_t t, std::tm& out);
