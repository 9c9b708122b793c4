// The embedded PTX: the entry the CUDA back end launches, its argument list as the driver sees
// it, and that NVIDIA's assembler accepts it (when the assembler is installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernel_sources.h"
#include "ptx_entry.h"

namespace {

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

TEST(PtxKernel, EntriesTakeTheirArgumentsInLaunchOrder) {
  for (const char* entry : {"KelvaneRender", "KelvanePrepare"})
    EXPECT_EQ(ptx_entry_problem(std::string(kelvane_ptx, kelvane_ptx_size), entry), "") << entry;
}

// The check the driver stand-in also loads modules with: each kind of drift in the embedded
// text is named.
TEST(PtxKernel, EntryCheckNamesWhatDrifted) {
  const std::string ptx(kelvane_ptx, kelvane_ptx_size);
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string t = ptx;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  const struct {
    std::string text, problem;
  } cases[] = {
      {edited(".address_size 64", ".address_size 32"), "not 64-bit"},
      {edited(".entry KelvaneRender(", ".entry KelvaneRenderer("), "no entry KelvaneRender"},
      {edited("\t.param .u64 KelvaneRender_param_0,\n", ""), "entry KelvaneRender takes 16 parameters"},
      {edited("\t.param .u64 KelvaneRender_param_16\n", "\t.param .u32 KelvaneRender_param_16\n"),
       "parameter 16 is '.param .u32 KelvaneRender_param_16'"},
      {edited(".align 4 .b8 KelvaneRender_param_12[", ".align 8 .b8 KelvaneRender_param_12["),
       "parameter 12 is '.param .align 8 .b8 KelvaneRender_param_12[856]'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ptx_entry_problem(c.text, "KelvaneRender"), c.problem);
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
