// The user's input files as the commands read them: only regular files (a FIFO, a device or a
// folder would block, never end or mean nothing), within a size known before anything is read,
// and memory running out reported as what ran out rather than as an abort.
#pragma once

#include <cstdint>
#include <new>
#include <string>

// The largest JSON input a command reads (preset, scene, inspect's settings and frame): far
// above any settings file, small enough that reading and parsing it cannot exhaust a machine.
constexpr uint64_t kMaxInputFileBytes = uint64_t{64} << 20;

// Opens path for reading when it is a regular file: the descriptor, or -1 with "cannot read
// PATH: reason" (a missing file, a folder, a FIFO, a device). Opening never blocks, also on a
// FIFO without a writer.
int open_input_file(const std::string& path, std::string& error);

// Reads a whole regular file of at most max_bytes, refused from its size before reading and
// again while reading (a file that grows, or one whose size the system does not report).
bool read_input_file(const std::string& path, std::string& out, std::string& error,
                     uint64_t max_bytes = kMaxInputFileBytes);

// "512 bytes", "64 MiB", "3.8 GiB": with enough decimals that a size just above a limit does not
// read as the limit itself.
std::string byte_size_text(uint64_t bytes, uint64_t above = 0);

// Memory ran out while doing `doing` ("reading the layer x.png"): the command reports "out of
// memory while <doing>" and exits with a render error.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string doing) : doing_(std::move(doing)) {}
  const char* what() const noexcept override { return doing_.c_str(); }

 private:
  std::string doing_;
};
