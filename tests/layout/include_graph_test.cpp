// The include graph of the sources: every folder has a layer, a file includes only from its own
// folder or from layers below it, the effect stays out of what drives it, and no files include
// each other in a circle. Headers are included by bare name, so a name is one file's alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lower layers first. Folders of one layer include each other only where one is the other's
// own part (a library's internal headers).
const std::map<std::string, int> kLayers = {
    {"host", 0},
    {"src/kernel/compat", 1}, {"src/kernel", 2}, {"src/platform", 2},
    {"src/glyphs", 3}, {"src/log", 3},
    {"src/glyph_maker", 4},  // FreeType's side of the glyphs, drawing packs: the command and the offline generator
    {"src/settings", 4},
    {"src/cpu", 5},
    {"src/gpu", 6},
    {"src/effect", 7},
    // the drivers above src/: the reference host, the frei0r plug-ins, the command
    {"reference_host/internal", 8}, {"reference_host", 8}, {"frei0r", 8},
    {"cli/io", 9}, {"cli/common", 10}, {"cli/run", 11}, {"cli/commands", 12}, {"cli/studio", 12},
    {"cli", 13},
};

// What drives the effect talks to the module only through its two exported functions.
const std::set<std::string> kEffectInternals = {"src/effect", "src/gpu"};
const std::vector<std::string> kRoots = {"host", "src", "reference_host", "frei0r", "cli"};

bool is_source(const fs::path& p) {
  static const std::set<std::string> exts = {".h", ".hpp", ".c", ".cpp", ".cl", ".cu"};
  return exts.count(p.extension().string()) > 0;
}

struct Tree {
  std::map<std::string, std::vector<std::string>> by_name;  // bare name -> files (relative)
  std::map<std::string, std::vector<std::string>> includes;  // file -> bare names it includes
};

Tree read_tree(const fs::path& top) {
  Tree t;
  const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
  for (const std::string& root : kRoots) {
    for (const auto& e : fs::recursive_directory_iterator(top / root)) {
      if (!e.is_regular_file() || !is_source(e.path())) continue;
      const std::string rel = fs::relative(e.path(), top).generic_string();
      t.by_name[e.path().filename().string()].push_back(rel);
      std::ifstream in(e.path());
      std::string line;
      std::smatch m;
      while (std::getline(in, line)) {
        if (std::regex_search(line, m, include_line)) t.includes[rel].push_back(m[1].str());
      }
    }
  }
  return t;
}

std::string folder_of(const std::string& file) { return fs::path(file).parent_path().generic_string(); }

// The file a bare include names: the one beside the includer, else the tree's only file of that
// name; "" for a name that is not the project's (a system or generated header).
std::string resolve(const Tree& t, const std::string& from, const std::string& name, std::string& ambiguity) {
  const std::string base = fs::path(name).filename().string();
  const auto it = t.by_name.find(base);
  if (it == t.by_name.end()) return "";
  for (const std::string& f : it->second) {
    if (folder_of(f) == folder_of(from)) return f;
  }
  if (it->second.size() > 1) ambiguity = from + " includes \"" + name + "\", which names " +
                                         std::to_string(it->second.size()) + " files";
  return it->second.front();
}

std::map<std::string, std::vector<std::string>> resolved_graph(const Tree& t, std::vector<std::string>& problems) {
  std::map<std::string, std::vector<std::string>> g;
  for (const auto& [file, names] : t.includes) {
    for (const std::string& n : names) {
      std::string ambiguity;
      const std::string to = resolve(t, file, n, ambiguity);
      if (!ambiguity.empty()) problems.push_back(ambiguity);
      if (!to.empty() && to != file) g[file].push_back(to);
    }
  }
  return g;
}

// A circle of includes through `file`, as "a -> b -> a", or "".
std::string find_circle(const std::map<std::string, std::vector<std::string>>& g, const std::string& file,
                        std::map<std::string, int>& state, std::vector<std::string>& path) {
  state[file] = 1;
  path.push_back(file);
  const auto it = g.find(file);
  if (it != g.end()) {
    for (const std::string& next : it->second) {
      if (state[next] == 1) {
        std::string text;
        for (auto p = std::find(path.begin(), path.end(), next); p != path.end(); ++p) text += *p + " -> ";
        return text + next;
      }
      if (state[next] == 0) {
        const std::string c = find_circle(g, next, state, path);
        if (!c.empty()) return c;
      }
    }
  }
  state[file] = 2;
  path.pop_back();
  return "";
}

class IncludeGraph : public ::testing::Test {
 protected:
  void SetUp() override { graph = resolved_graph(tree, names); }
  Tree tree = read_tree(VL_SOURCE_DIR);
  std::vector<std::string> names;
  std::map<std::string, std::vector<std::string>> graph;
};

TEST_F(IncludeGraph, EveryIncludedNameIsOneFile) {
  for (const std::string& p : names) ADD_FAILURE() << p;
}

TEST_F(IncludeGraph, FilesIncludeOnlyFromTheirFolderOrTheLayersBelow) {
  for (const auto& [file, targets] : graph) {
    const std::string from = folder_of(file);
    const auto lf = kLayers.find(from);
    if (lf == kLayers.end()) {
      ADD_FAILURE() << from << " has no layer in this test's table: give it one";
      continue;
    }
    for (const std::string& to_file : targets) {
      const std::string to = folder_of(to_file);
      if (to == from) continue;
      const auto lt = kLayers.find(to);
      ASSERT_NE(lt, kLayers.end()) << to << " has no layer in this test's table";
      const bool own_part = to.rfind(from + "/", 0) == 0 || from.rfind(to + "/", 0) == 0;
      if (!(own_part && lt->second == lf->second)) {
        EXPECT_LT(lt->second, lf->second) << file << " includes " << to_file << ", a layer that is not below";
      }
      if (from.rfind("src/", 0) != 0 && from != "host") {
        EXPECT_EQ(kEffectInternals.count(to), 0u) << file << " includes the effect's own " << to_file;
      }
    }
  }
}

TEST_F(IncludeGraph, NoFilesIncludeEachOther) {
  std::map<std::string, int> state;
  for (const auto& entry : graph) {
    if (state[entry.first] != 0) continue;
    std::vector<std::string> path;
    const std::string circle = find_circle(graph, entry.first, state, path);
    EXPECT_EQ(circle, "");
    if (!circle.empty()) break;
  }
}

// The checks themselves: a circle and a climb in a small made-up tree are found.
TEST(IncludeGraphChecks, FindACircle) {
  std::map<std::string, std::vector<std::string>> g = {
      {"a/x.h", {"a/y.h"}}, {"a/y.h", {"b/z.h"}}, {"b/z.h", {"a/x.h"}}, {"b/w.h", {"b/z.h"}}};
  std::map<std::string, int> state;
  std::vector<std::string> path;
  EXPECT_EQ(find_circle(g, "b/w.h", state, path), "b/z.h -> a/x.h -> a/y.h -> b/z.h");
  g["b/z.h"].clear();
  state.clear();
  path.clear();
  EXPECT_EQ(find_circle(g, "b/w.h", state, path), "");
}

}  // namespace
