/*
 * Puts a shell script named xdg-open into a new temporary directory and places that directory at
 * the front of PATH, so that a program looking the opener up there runs the script. Script and
 * object communicate through two files beside it: the script appends each start to starts.log,
 * which starts() parses, and exits with the number set_exit_code() wrote to exit_code. The
 * destructor puts PATH back before it deletes the directory. On Windows the methods are stubs and
 * ready() stays false.
 */
#include "host_url_opener.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#if !defined(_WIN32)
#include <stdlib.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// Records "<argument count>\n" and then "<byte length>\n<argument>\n" for each argument, so that
// any bytes of an address come back unchanged; exits with the code in the file exit_code.
const char kScript[] =
    "#!/bin/sh\n"
    "# Stands in for the desktop's opener: records its arguments, opens nothing.\n"
    "LC_ALL=C\n"
    "export LC_ALL\n"
    "here=$(dirname \"$0\")\n"
    "{\n"
    "  printf '%s\\n' \"$#\"\n"
    "  for a in \"$@\"; do printf '%s\\n%s\\n' \"${#a}\" \"$a\"; done\n"
    "} >> \"$here/starts.log\"\n"
    "exit \"$(cat \"$here/exit_code\")\"\n";

}  // namespace

#if defined(_WIN32)

UrlOpenerStandIn::UrlOpenerStandIn() { error_ = "the opener stand-in needs a system with xdg-open"; }
UrlOpenerStandIn::~UrlOpenerStandIn() = default;
std::vector<std::vector<std::string>> UrlOpenerStandIn::starts() const { return {}; }
void UrlOpenerStandIn::set_exit_code(int) {}

#else

UrlOpenerStandIn::UrlOpenerStandIn() {
  std::error_code ec;
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string and
  // holds the real directory name afterwards.
  std::string pattern = (fs::temp_directory_path(ec) / "vireloom-opener-XXXXXX").string();
  if (ec || !mkdtemp(pattern.data())) {
    error_ = "cannot make a directory for the opener stand-in";
    return;
  }
  // From here on the destructor removes the directory even if a later step fails; PATH is put back
  // only once ready_ is set.
  directory_ = pattern;
  const fs::path script = fs::path(directory_) / "xdg-open";
  std::ofstream(script) << kScript;
  std::ofstream(fs::path(directory_) / "exit_code") << "0\n";
  std::ofstream(fs::path(directory_) / "starts.log");
  if (chmod(script.c_str(), 0700) != 0) {
    error_ = "cannot make the opener stand-in executable";
    return;
  }
  const char* path = std::getenv("PATH");
  // Tells an unset PATH from an empty one, since old_path_ is empty for both: the destructor
  // unsets the first and restores the second.
  had_path_ = path != nullptr;
  old_path_ = path ? path : "";
  // No colon is added after an empty PATH, because an empty element would mean the current
  // directory.
  const std::string new_path = directory_ + (had_path_ && !old_path_.empty() ? ":" + old_path_ : "");
  if (setenv("PATH", new_path.c_str(), 1) != 0) {
    error_ = "cannot put the opener stand-in on PATH";
    return;
  }
  ready_ = true;
}

UrlOpenerStandIn::~UrlOpenerStandIn() {
  if (ready_) {
    if (had_path_) setenv("PATH", old_path_.c_str(), 1);
    else unsetenv("PATH");
  }
  if (!directory_.empty()) {
    std::error_code ec;
    fs::remove_all(directory_, ec);
  }
}

std::vector<std::vector<std::string>> UrlOpenerStandIn::starts() const {
  std::vector<std::vector<std::string>> out;
  if (directory_.empty()) return out;
  std::ifstream in(fs::path(directory_) / "starts.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  auto number = [&](size_t& value) {
    const size_t lf = log.find('\n', at);
    if (lf == std::string::npos) return false;
    try {
      value = std::stoul(log.substr(at, lf - at));
    } catch (...) {
      return false;
    }
    at = lf + 1;
    return true;
  };
  size_t count = 0;
  // For the log "1\n3\na\nb\n", count is 1 and length 3, so the argument is "a\nb"; the line break
  // inside it is kept because the length, not the next line end, decides where it stops.
  while (at < log.size() && number(count)) {
    std::vector<std::string> args;
    for (size_t i = 0; i < count; ++i) {
      size_t length = 0;
      // A record cut short is dropped, and the complete ones before it are still returned.
      if (!number(length) || at + length + 1 > log.size()) return out;
      args.push_back(log.substr(at, length));
      at += length + 1;
    }
    out.push_back(std::move(args));
  }
  return out;
}

void UrlOpenerStandIn::set_exit_code(int code) {
  if (!directory_.empty()) std::ofstream(fs::path(directory_) / "exit_code") << code << "\n";
}

#endif
