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
  if (std::fclose(f) != 0 || !ok) {
    error = "cannot write " + path;
    std::remove(path.c_str());
    return false;
  }
  return true;
}
