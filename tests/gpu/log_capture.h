// The effect's log redirected into a directory of the test process's own, where the GPU suites
// read the reasons of GPU trouble.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log_file.h"

// Each capture starts with the log empty.
class LogCapture {
 public:
  LogCapture() {
    // Under the temporary directory the process started with: each capture points TMPDIR here.
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vl_gpu_log_" + std::to_string(::getpid()));
    dir_ = dir;
    std::filesystem::create_directories(dir_);
    ::setenv("TMPDIR", dir_.c_str(), 1);
    clear();
  }
  void clear() const { std::filesystem::remove(dir_ / kLogFileName); }
  // The messages without their time stamps.
  std::vector<std::string> messages() const {
    std::ifstream in(dir_ / kLogFileName, std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      const size_t stamp_end = line.rfind("] ", 22);
      out.push_back(line.rfind('[', 0) == 0 && stamp_end != std::string::npos ? line.substr(stamp_end + 2) : line);
    }
    return out;
  }
  int count_starting(const std::string& prefix) const {
    int n = 0;
    for (const std::string& m : messages()) n += m.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  std::filesystem::path dir_;
};
