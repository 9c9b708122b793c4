// The embedded PTX: the entry the CUDA back end launches, its argument list as the driver sees
// it, and that NVIDIA's assembler accepts it (when the assembler is installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernel_sources.h"

namespace {

// The parameter declarations of one entry, trimmed, without the separating commas.
std::vector<std::string> entry_params(const std::string& ptx, const std::string& entry) {
  std::vector<std::string> params;
  const std::string head = ".visible .entry " + entry + "(";
  const size_t start = ptx.find(head);
  if (start == std::string::npos) return params;
  const size_t end = ptx.find(')', start);
  std::istringstream in(ptx.substr(start + head.size(), end - start - head.size()));
  std::string line;
  while (std::getline(in, line)) {
    const size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    size_t e = line.find_last_not_of(" \t,\r");
    params.push_back(line.substr(b, e - b + 1));
  }
  return params;
}

std::string run_and_capture(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    *status = -1;
    return "cannot start: " + command;
  }
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  *status = pclose(pipe);
  return out;
}

}  // namespace

TEST(PtxKernel, EntryTakesTheSixteenArgumentsInLaunchOrder) {
  const std::string ptx(kelvane_ptx, kelvane_ptx_size);
  ASSERT_NE(ptx.find(".address_size 64"), std::string::npos) << "pointers must be 64-bit";
  const std::vector<std::string> params = entry_params(ptx, "KelvaneRender");
  ASSERT_EQ(params.size(), 16u) << "missing or malformed .visible .entry KelvaneRender(";
  // dst, src, atlas, gm and gtab are pointers; the block arrives by value, 4-byte aligned.
  const char* const type[16] = {".u64", ".u32", ".u64", ".u32", ".u32", ".u32", ".u32", ".u32",
                                ".u32", ".u32", ".u32", ".u32", "",     ".u64", ".u64", ".u64"};
  for (int i = 0; i < 16; ++i) {
    const std::string name = "KelvaneRender_param_" + std::to_string(i);
    const std::string expected =
        i == 12 ? ".param .align 4 .b8 " + name + "[856]" : ".param " + std::string(type[i]) + " " + name;
    EXPECT_EQ(params[i], expected) << "argument " << i;
  }
}

// The CUDA build may use no device library (the driver would have nothing to link it with)
// and no fused multiply-add (the CPU build rounds every operation on its own).
TEST(PtxKernel, IsSelfContainedAndUnfused) {
  const std::string ptx(kelvane_ptx, kelvane_ptx_size);
  EXPECT_EQ(ptx.find(".extern"), std::string::npos) << "the PTX calls an external function";
  std::smatch m;
  const std::regex fused(R"(\b(fma|mad)(\.\w+)*\.f(16|32|64)\b)");
  EXPECT_FALSE(std::regex_search(ptx, m, fused)) << "fused instruction: " << m.str();
  // The four transcendental functions map to the hardware approximations.
  for (const char* op : {"ex2.approx", "lg2.approx", "sin.approx", "cos.approx"})
    EXPECT_NE(ptx.find(op), std::string::npos) << op;
}

TEST(PtxKernel, AssemblesForACurrentArchitecture) {
#ifndef VL_PTXAS
  GTEST_SKIP() << "ptxas was not found when the build was configured";
#else
  const std::string path = testing::TempDir() + "vl_kernel_" + std::to_string(::getpid());
  {
    std::ofstream f(path + ".ptx", std::ios::binary);
    f.write(kelvane_ptx, static_cast<std::streamsize>(kelvane_ptx_size));
    ASSERT_TRUE(f.good()) << "cannot write " << path << ".ptx";
  }
  int status = 0;
  const std::string log = run_and_capture(std::string("\"") + VL_PTXAS + "\" -arch=" VL_PTXAS_ARCH " \"" + path +
                                              ".ptx\" -o \"" + path + ".cubin\"",
                                          &status);
  std::remove((path + ".ptx").c_str());
  std::remove((path + ".cubin").c_str());
  EXPECT_EQ(status, 0) << "ptxas -arch=" VL_PTXAS_ARCH " failed:\n" << log;
#endif
}
