// What a folder holds, for tests that check what a run wrote where and what it left alone.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

// A file's bytes.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

enum class TreeFiles { bytes, sizes };

// Every entry under a folder by its relative name: files their bytes (or their size), links
// their target, folders "/". Links are listed, never followed.
inline std::map<std::string, std::string> tree(const std::filesystem::path& dir, TreeFiles files = TreeFiles::bytes) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> t;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) t[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      t[rel] = files == TreeFiles::sizes ? std::to_string(fs::file_size(it->path())) : slurp(it->path());
    else t[rel] = "/";
  }
  return t;
}
