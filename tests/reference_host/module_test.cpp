// The built effect module as a host sees it: its export list and PiPL in the file, registration,
// global setup under both hosts, and what every command number does to PF_OutData.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "elf_file.h"
#include "pipl_properties.h"
#include "reference_host.h"

namespace {

// Runs the built module through the reference host and checks what it reports and what it leaves
// alone. Each fixture test loads the module into a session of its own, sends commands through it,
// then reads the result code, the output block and the session's records. To show that nothing
// else was written, a test fills PF_OutData with a pattern and compares the whole block
// afterwards. The ModuleFile tests read the file from disk instead and need no session.
class Module : public ::testing::Test {
 protected:
  // A failed load is fatal here, so GoogleTest skips the test body and no command reaches a
  // session without a module.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_load(host_, VL_MODULE_PATH, error)) << error;
  }
  HostSession host_;
};

// The fill is not zero, so a field the module clears shows up in a comparison just as one it sets
// does.
PF_OutData patterned_out() {
  PF_OutData out;
  std::memset(&out, 0xA5, sizeof out);
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t cr = text.find('\r', start);
    // For the last line cr is npos, and the huge count is cut at the end of the text. "a\rb" gives
    // "a" and "b"; a closing \r gives one more, empty line.
    out.push_back(text.substr(start, cr - start));
    if (cr == std::string::npos) return out;
    start = cr + 1;
  }
}

}  // namespace

TEST(ModuleFile, ExportsExactlyTheTwoEntryPoints) {
  const ElfFile elf = read_elf_file(VL_MODULE_PATH);
  ASSERT_TRUE(elf.error.empty()) << elf.error;
  // Comparing whole vectors makes an extra exported symbol fail as surely as a missing one.
  EXPECT_EQ(elf_defined_dynamic_symbols(elf), (std::vector<std::string>{"EffectMain", "PluginDataEntryFunction2"}));
}

TEST_F(Module, RegistersItsIdentityOnce) {
  EXPECT_EQ(host_register(host_), PF_Err_NONE);
  const Registration& r = host_.registration;
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.name, "Vireloom");
  EXPECT_EQ(r.match_name, "VRLM Vireloom");
  EXPECT_EQ(r.category, "Generate");
  EXPECT_EQ(r.entry_point, "EffectMain");
  EXPECT_EQ(r.kind, HOST_FOURCC('e', 'F', 'K', 'T'));
  EXPECT_EQ(r.api_version_major, 13);
  EXPECT_EQ(r.api_version_minor, 28);
  EXPECT_EQ(r.reserved_info, 8);
  EXPECT_EQ(r.support_url, VL_MAKER_URL);
}

TEST_F(Module, RegistrationReturnsTheCallbacksResultUnchanged) {
  host_fail(host_, HostCallback::registration, 4711);
  EXPECT_EQ(host_register(host_), 4711);
  // The failing callback still counts as called, so one call also shows that the module did not
  // retry.
  EXPECT_EQ(host_.registration.calls, 1);
}

TEST_F(Module, RegistrationWithoutACallbackReturns3AndCallsNothing) {
  host_remove(host_, HostCallback::registration);
  EXPECT_EQ(host_register(host_), 3);
  EXPECT_EQ(host_.registration.calls, 0);
  EXPECT_TRUE(host_.suite_acquisitions.empty());
}

TEST_F(Module, GlobalSetupWritesVersionAndFlagsForEachHost) {
  // The rows differ in one bit, 0x02000000, which kHostApplIdPrMr alone goes without; an unknown
  // id of 0 gets the full flags.
  const struct {
    A_long appl_id;
    PF_OutFlags2 flags2;
  } cases[] = {
      {kHostApplIdCompositing, 0x0A00140A},
      {kHostApplIdPrMr, 0x0800140A},  // no 32-bit float GPU rendering there
      {HOST_FOURCC('P', 'r', 'M', 's'), 0x0A00140A},
      {0, 0x0A00140A},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("appl_id " + std::to_string(c.appl_id));
    host_.appl_id = c.appl_id;
    PF_OutData out = patterned_out();
    ASSERT_EQ(host_send(host_, PF_Cmd_GLOBAL_SETUP, out), PF_Err_NONE);
    PF_OutData expected = patterned_out();
    expected.my_version = 0x00080601;
    expected.out_flags = 0x06088004;
    expected.out_flags2 = c.flags2;
    EXPECT_EQ(out.my_version, expected.my_version);
    EXPECT_EQ(out.out_flags, expected.out_flags);
    EXPECT_EQ(out.out_flags2, expected.out_flags2);
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0) << "global setup wrote other fields";
  }
}

TEST_F(Module, CommandsItDoesNotHandleTouchNothing) {
  const PF_Cmd handled[] = {0, 1, 4, 14, 15, 23, 24, 31, 32, 33};
  std::vector<PF_Cmd> others = {-1, 1000, INT32_MAX, INT32_MIN};
  // Of the 41 numbers from 0 to 40, ten are handled, so 31 join the four extremes above.
  for (PF_Cmd c = 0; c <= 40; ++c) {
    if (std::find(std::begin(handled), std::end(handled), c) == std::end(handled)) others.push_back(c);
  }
  int extra = 0x5A5A5A5A;
  for (PF_Cmd cmd : others) {
    SCOPED_TRACE("command " + std::to_string(cmd));
    PF_OutData out = patterned_out();
    EXPECT_EQ(host_send(host_, cmd, out, &extra), PF_Err_NONE);
    const PF_OutData untouched = patterned_out();
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
    EXPECT_EQ(extra, 0x5A5A5A5A);
  }
  for (const HostSwitch& s : host_.callbacks) EXPECT_EQ(s.calls, 0);
  EXPECT_TRUE(host_.suite_acquisitions.empty());
  // The one parameter is the layer the session starts with.
  EXPECT_TRUE(host_.params.size() == 1 && host_.ui_updates.empty() && host_.registered_ui.empty());
}

TEST_F(Module, AboutWritesSixLinesIntoTheMessageBufferAlone) {
  // Registration comes first because the fifth line is compared with the support URL it records.
  ASSERT_EQ(host_register(host_), PF_Err_NONE);
  PF_OutData out = patterned_out();
  ASSERT_EQ(host_send(host_, PF_Cmd_ABOUT, out), PF_Err_NONE);
  // The pattern holds no zero byte, so a terminator found here was written by the module; the
  // search stops at the buffer's end.
  const char* end = static_cast<const char*>(std::memchr(out.return_msg, '\0', sizeof out.return_msg));
  ASSERT_NE(end, nullptr) << "return_msg is not terminated";
  const std::string text(static_cast<const char*>(out.return_msg), end);
  EXPECT_LT(text.size(), 256u);
  const std::vector<std::string> lines = split_lines(text);
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0], "Vireloom v1.0.0");
  EXPECT_EQ(lines[4], host_.registration.support_url);

  // Everything but the text and its terminator is as the host left it.
  PF_OutData expected = patterned_out();
  std::memcpy(expected.return_msg, text.c_str(), text.size() + 1);
  EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
}

TEST(ModuleFile, CarriesThePiplPropertyByProperty) {
  const ElfFile elf = read_elf_file(VL_MODULE_PATH);
  ASSERT_TRUE(elf.error.empty()) << elf.error;
  std::vector<unsigned char> b;
  // A missing section must stop the test, or the parser would be given an empty buffer.
  ASSERT_TRUE(elf_section(elf, ".pipl", b)) << "no .pipl section";
  std::string error;
  const std::vector<PiplProperty> props = read_pipl(b, error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(props, expected_pipl(VL_MAKER_URL));
}
