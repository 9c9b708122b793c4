// The build-time embedder: the strings compiled into the library are exactly the generated
// texts, and the inliner expands includes as the preprocessor would.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "kernel_sources.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

struct ToolRun {
  int status;
  std::string output;
};

ToolRun embed(const fs::path& dir, const std::string& args) {
  const std::string cmd = std::string("\"") + VL_EMBED_KERNELS + "\" " + args + " 2>&1";
  ToolRun r{-1, ""};
  if (FILE* pipe = popen(("cd \"" + dir.string() + "\" && " + cmd).c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, pipe)) r.output += buf;
    r.status = pclose(pipe);
  }
  return r;
}

fs::path scratch_dir() {
  const fs::path d = fs::path(testing::TempDir()) / ("vl_embed_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

}  // namespace

// Escaping into C string literals must give back every byte: compare the compiled-in strings
// with the files they were generated from.
TEST(EmbedKernels, EmbeddedStringsEqualTheGeneratedFiles) {
  EXPECT_EQ(std::string(kelvane_opencl_source, kelvane_opencl_source_size), read_file(VL_INLINED_CL));
  EXPECT_EQ(std::string(kelvane_ptx, kelvane_ptx_size), read_file(VL_PTX_FILE));
  EXPECT_EQ(kelvane_opencl_source[kelvane_opencl_source_size], '\0');
  EXPECT_EQ(kelvane_ptx[kelvane_ptx_size], '\0');
  EXPECT_EQ(count(kelvane_opencl_source, "#include \""), 0);
}

TEST(EmbedKernels, InlinesGuardedHeadersOnceAndFieldListsAtEveryInclude) {
  const fs::path d = scratch_dir();
  write_file(d / "k/entry.cl", "#include \"a.h\"\n#include \"a.h\"\n  #  include \"sub/b.h\"\nENTRY_END\n");
  write_file(d / "k/a.h", "/* guarded */\n#ifndef A_H\n#define A_H\n#include <math.h>\nA_BODY\n#endif\n");
  // Quoted includes resolve beside the including file first, then in the -I folders.
  write_file(d / "k/sub/b.h", "#pragma once\n#include \"list.h\"\nB_BODY\n#include \"list.h\"\n#include \"inc.h\"\n");
  write_file(d / "k/sub/list.h", "LIST_ITEM\n");
  write_file(d / "inc/inc.h", "INC_BODY\n");
  write_file(d / "k.ptx", "PTX\n");
  const ToolRun r = embed(d, "--opencl k/entry.cl --ptx k.ptx -I inc --out gen.cpp --opencl-out gen.cl");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string text = read_file(d / "gen.cl");
  EXPECT_EQ(count(text, "A_BODY"), 1) << text;
  EXPECT_EQ(count(text, "B_BODY"), 1) << text;
  EXPECT_EQ(count(text, "LIST_ITEM"), 2) << text;
  EXPECT_EQ(count(text, "INC_BODY"), 1) << text;
  EXPECT_EQ(count(text, "#include <math.h>"), 1) << text;
  EXPECT_EQ(count(text, "#include \""), 0) << text;
  // Lines after an inlined file keep their own numbers in the build log.
  EXPECT_NE(text.find("#line 4 \"entry.cl\"\nENTRY_END\n"), std::string::npos) << text;
  fs::remove_all(d);
}

TEST(EmbedKernels, MissingIncludeFailsNamingIt) {
  const fs::path d = scratch_dir();
  write_file(d / "entry.cl", "#include \"nowhere.h\"\n");
  write_file(d / "k.ptx", "PTX\n");
  const ToolRun r = embed(d, "--opencl entry.cl --ptx k.ptx --out gen.cpp");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("nowhere.h"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(d / "gen.cpp"));
  fs::remove_all(d);
}
