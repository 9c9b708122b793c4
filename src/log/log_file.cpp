#include "log_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform_files.h"

namespace {

// Serialises every writer of the process, so each message is one whole line.
std::mutex g_log_mutex;

void write_line(const char* format, std::va_list args) {
  char path[1024] = {};
  const std::size_t n = temp_directory(path, kLogMaxDirectoryLength + 1);
  if (n == 0 || n > kLogMaxDirectoryLength) return;
  std::memcpy(path + n, kLogFileName, sizeof kLogFileName);

  // Opened per message (no handle outlives a call), never through a link, owner-only.
  std::FILE* file = open_private_append(path);
  if (!file) return;
  if (std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) > kLogSizeLimit) {
    // No rotation: the old content goes and this message becomes the first line. Emptied in
    // place rather than reopened by name, so the path is never resolved a second time.
    if (!truncate_open_file(file)) {
      std::fclose(file);
      return;
    }
  }

  char stamp[64] = "";
  std::tm local{};
  if (local_time(std::time(nullptr), local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fputc('[', file);
  std::fputs(stamp, file);
  std::fputs("] ", file);
  std::vfprintf(file, format, args);
  std::fputc('\n', file);
  std::fclose(file);
}

}  // namespace

void log_message(const char* format, ...) noexcept {
  if (!format) return;
  std::va_list args;
  va_start(args, format);
  try {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    write_line(format, args);
  } catch (...) {
    // A lock that cannot be taken drops the message like any other failure.
  }
  va_end(args);
}
