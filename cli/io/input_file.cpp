/*
 * Opens and reads input files that must be regular ones, and words sizes for messages.
 * read_input_file takes its descriptor from open_input_file, then applies the limit twice: to the
 * reported size and to the bytes as they arrive. The text reaches the caller only after a complete
 * read.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// A size of 0 means the total is not known, and the message then says just "more than the 64 MiB".
std::string too_large(const std::string& path, uint64_t size, uint64_t max_bytes) {
  return "cannot read " + path + ": " + (size ? "it is " + byte_size_text(size, max_bytes) + ", more" : "more") +
         " than the " + byte_size_text(max_bytes) + " an input file may hold";
}

}  // namespace

int open_input_file(const std::string& path, std::string& error) {
  // Looked at before opening (opening some devices does something), and again once open.
  struct stat st {};
  // A failing stat is passed over, as open then reports its own reason.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = "cannot read " + path + ": " + kind_of(st.st_mode) + ", not a file";
    return -1;
  }
  // Without O_NONBLOCK, opening a FIFO put there meanwhile would wait for a writer; the flag is
  // cleared again for reading.
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from programs started later; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return -1;
  }
  // The path may name something else by now, so the descriptor itself is asked.
  if (::fstat(fd, &st) != 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "cannot read " + path + ": " + kind_of(st.st_mode) + ", not a file";
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool read_input_file(const std::string& path, std::string& out, std::string& error, uint64_t max_bytes) {
  const int fd = open_input_file(path, error);
  if (fd < 0) return false;
  struct stat st {};
  // 0 stands for an empty file or an unreported size; the loop reads to the end either way.
  const uint64_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (size > max_bytes) {
    ::close(fd);
    error = too_large(path, size, max_bytes);
    return false;
  }
  std::string text;
  text.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // text never exceeds max_bytes, so the subtraction cannot wrap: with a limit of 100 and 90
    // held, a read of 10 is kept and one of 11 refused.
    if (static_cast<uint64_t>(n) > max_bytes - text.size()) {
      ::close(fd);
      error = too_large(path, 0, max_bytes);
      return false;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  out = std::move(text);
  return true;
}

// Uses the largest unit that fits, without decimals for exact multiples: 1536 gives "1.5 KiB". For
// 1073741825 above 1 GiB, four decimals still read "1.0000", so the result is "1073741825 bytes".
std::string byte_size_text(uint64_t bytes, uint64_t above) {
  static const struct {
    uint64_t size;
    const char* name;
  } kUnits[] = {{uint64_t{1} << 30, "GiB"}, {uint64_t{1} << 20, "MiB"}, {uint64_t{1} << 10, "KiB"}};
  for (const auto& u : kUnits) {
    if (bytes < u.size) continue;
    if (bytes % u.size == 0) return std::to_string(bytes / u.size) + " " + u.name;
    const double v = static_cast<double>(bytes) / static_cast<double>(u.size);
    char text[64];
    // A size above `above` never reads as `above` or less: more decimals, or else every byte.
    for (int decimals = 1; decimals <= 4; ++decimals) {
      // The rounded text is parsed back and compared, because rounding may have brought it down to
      // the limit. With above at 0, one decimal is enough.
      std::snprintf(text, sizeof text, "%.*f", decimals, v);
      if (bytes <= above || std::strtod(text, nullptr) * static_cast<double>(u.size) > static_cast<double>(above))
        return std::string(text) + " " + u.name;
    }
    break;
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}
