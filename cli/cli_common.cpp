/*
 * Gives the commands a shared error line, file access and line output. The file functions return
 * false and fill error for the caller to print; on success error is left as it was.
 */
#include "cli_common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "vireloom: %s\n", message.c_str());
  return code;
}

bool may_write(const std::string& path, bool force, std::string& error) {
  std::error_code ec;
  if (!force && std::filesystem::exists(path, ec)) {
    error = path + " already exists (use --force to overwrite)";
    return false;
  }
  return true;
}

bool write_file(const std::string& path, const void* data, size_t size, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose is tested first so that it runs even after a short write; buffered bytes may fail to
  // reach the disk only here.
  if (std::fclose(f) != 0 || !ok) {
    error = "cannot write " + path;
    std::remove(path.c_str());
    return false;
  }
  return true;
}

bool read_file(const std::string& path, std::string& out, std::string& error) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  out.clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) out.append(buf, n);
  const bool failed = std::ferror(in) != 0;
  // Saved now because fclose may change errno.
  const int read_errno = errno;
  std::fclose(in);
  if (failed) {
    error = "cannot read " + path + ": " + std::strerror(read_errno);
    return false;
  }
  return true;
}

void print_host_lines(const std::string& text) {
  size_t start = 0;
  while (true) {
    const size_t cr = text.find('\r', start);
    // At the last line cr is npos and substr takes the rest, so a text ending in a carriage return
    // prints an empty last line.
    std::printf("%s\n", text.substr(start, cr - start).c_str());
    if (cr == std::string::npos) break;
    start = cr + 1;
  }
}
