/*
 * Guards existing files, writes whole buffers, and manages the temporary names under which longer
 * writes take place. A file starts under the name from partial_name and gets its final one from
 * finish_file. No list of unfinished files is kept: remove_stale_partials recovers the writer from
 * the name alone through parse_partial_name, so the two functions must agree on the name's format.
 */
#include "output_files.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "confined_dir.h"

namespace fs = std::filesystem;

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
  // fclose stands first so that it runs even after a short write; it also flushes the buffer, so a
  // full disk may show up only here.
  if (std::fclose(f) != 0 || !ok) {
    error = "cannot write " + path;
    std::remove(path.c_str());
    return false;
  }
  return true;
}

std::string partial_host() {
  // The zeroed buffer and the length one short keep the name terminated even when it is cut off.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
  std::string host = name;
  for (char& c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  }
  return host;
}

std::string partial_name(const std::string& path) {
  // The host is looked up once per process, the process id at each call, so a forked child gets
  // names of its own.
  static const std::string host = partial_host();
  const fs::path p(path);
  std::string ext = p.extension().string();
  return (p.parent_path() /
          ("." + p.filename().string() + ".partial-" + host + "-" + std::to_string(getpid()) + ext))
      .string();
}

bool parse_partial_name(const std::string& file_name, const std::string& final_name, std::string& host, long& pid) {
  const std::string head = "." + final_name + ".partial-";
  const std::string ext = fs::path(final_name).extension().string();
  // The length test comes first: it keeps head and extension from overlapping and the subtraction
  // below from wrapping.
  if (file_name.size() <= head.size() + ext.size() || file_name.compare(0, head.size(), head) != 0 ||
      file_name.compare(file_name.size() - ext.size(), ext.size(), ext) != 0)
    return false;
  // HOST-PID: the host may hold '-' itself, the process id never does.
  const std::string middle = file_name.substr(head.size(), file_name.size() - head.size() - ext.size());
  // "my-box-42" splits at the last dash into host "my-box" and process 42; an empty host or number
  // is refused.
  const size_t dash = middle.rfind('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == middle.size()) return false;
  const std::string digits = middle.substr(dash + 1);
  // Nine digits fit even a 32-bit long, so stol cannot throw.
  if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  host = middle.substr(0, dash);
  pid = std::stol(digits);
  // Zero is refused because kill takes it as the caller's whole process group.
  return pid > 0;
}

size_t remove_stale_partials(const std::vector<std::string>& paths, const ConfinedDir* root) {
  // The final names by folder, so that each folder is read once however many frames it holds.
  std::map<fs::path, std::set<std::string>> by_folder;
  for (const std::string& p : paths) {
    const fs::path path(p);
    by_folder[path.parent_path()].insert(path.filename().string());
  }
  const std::string host = partial_host();
  size_t removed = 0;
  for (const auto& [folder, names] : by_folder) {
    std::vector<std::string> files;
    std::string ignored;
    if (root) {
      root->list(folder.string(), files, ignored);
    } else {
      std::error_code ec;
      fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
      // A folder that cannot be opened or read further ends the loop without throwing.
      for (; !ec && it != end; it.increment(ec)) files.push_back(it->path().filename().string());
    }
    for (const std::string& file : files) {
      const size_t mark = file.find(".partial-");
      if (file.empty() || file[0] != '.' || mark == std::string::npos) continue;
      // The final name is what lies between the leading dot and the last ".partial-" that parses.
      std::string writer;
      long pid = 0;
      bool ours = false;
      // A final name may hold the mark itself: in ".a.partial-b.png.partial-box-7.png" the first
      // mark gives "a", and if that is not among the names the second gives "a.partial-b.png".
      for (size_t at = mark; at != std::string::npos; at = file.find(".partial-", at + 1)) {
        const std::string final_name = file.substr(1, at - 1);
        if (names.count(final_name) && parse_partial_name(file, final_name, writer, pid)) {
          ours = true;
          break;
        }
      }
      if (!ours || writer != host) continue;
      // A process that exists (even one this process may not signal) may still be writing.
      if (pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      std::error_code removal;
      if (root ? root->remove((folder / file).string(), ignored) == ConfinedStatus::ok
               : fs::remove(folder / file, removal))
        ++removed;
    }
  }
  return removed;
}

std::vector<size_t> missing_files(const std::vector<std::string>& paths, const ConfinedDir* root) {
  std::vector<size_t> missing;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::error_code ec;
    ConfinedKind kind = ConfinedKind::none;
    std::string ignored;
    // With a root, a path whose lookup fails is not listed as missing; only a successful lookup
    // that finds nothing counts.
    if (root ? root->kind(paths[i], kind, ignored) == ConfinedStatus::ok && kind == ConfinedKind::none
             : !fs::exists(paths[i], ec))
      missing.push_back(i);
  }
  return missing;
}

bool finish_file(const std::string& partial, const std::string& path, std::string& error) {
  std::error_code ec;
  // The rename replaces a file already at path without asking, so may_write has to be consulted
  // beforehand. Both names share a folder when partial comes from partial_name.
  fs::rename(partial, path, ec);
  if (ec) {
    fs::remove(partial, ec);
    error = "cannot write " + path + ": " + ec.message();
    return false;
  }
  return true;
}
