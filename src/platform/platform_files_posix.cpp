#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform_files.h"

std::size_t temp_directory(char* buffer, std::size_t capacity) {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = P_tmpdir;
  const std::size_t n = std::strlen(dir);
  const bool needs_separator = dir[n - 1] != '/';
  const std::size_t length = n + (needs_separator ? 1 : 0);
  if (!buffer || length + 1 > capacity) return length;
  std::memcpy(buffer, dir, n);
  if (needs_separator) buffer[n] = '/';
  buffer[length] = '\0';
  return length;
}

std::FILE* open_private_append(const char* path) {
  // O_NONBLOCK: opening a planted FIFO must not hang the caller (it is refused below).
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return nullptr;
  // A second name (a planted hard link) would make this another file of the user's.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "ab");
  if (!file) close(fd);
  return file;
}

bool truncate_open_file(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  // The descriptor is in append mode, so later writes start at the new end, offset 0.
  return ftruncate(fileno(file), 0) == 0;
}

bool local_time(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }
