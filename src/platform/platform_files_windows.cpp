#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <share.h>
#include <windows.h>

#include <climits>

#include "platform_files.h"

std::size_t temp_directory(char* buffer, std::size_t capacity) {
  char probe[1];
  const DWORD size = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
  // GetTempPathA returns the length without the terminator when the path fits, and the buffer
  // size it needs (terminator included) when it does not.
  const DWORD n = buffer ? GetTempPathA(size, buffer) : GetTempPathA(0, probe);
  if (n == 0) return 0;
  return n >= size ? n - 1 : n;
}

std::FILE* open_private_append(const char* path) {
  // The temporary directory is the user's own on this system (under the user profile).
  return _fsopen(path, "ab", _SH_DENYNO);
}

bool truncate_open_file(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  return _chsize_s(_fileno(file), 0) == 0;
}

bool local_time(std::time_t t, std::tm& out) { return localtime_s(&out, &t) == 0; }
