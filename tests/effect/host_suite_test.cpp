// HostSuite: a suite acquired for a scope is released once, with its own name and version, and
// only when the broker reported success.
#include "host_suite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The state behind the fake broker: what an acquire answers, which table it hands out, and every
// acquire and release in order as text.
struct Broker {
  SPErr acquire_result = kSPNoError;
  const void* table = nullptr;
  std::vector<std::string> log;
};
Broker g_broker;

SPErr fake_acquire(const A_char* name, A_long version, const void** suite) {
  g_broker.log.push_back("acquire " + std::string(name) + " " + std::to_string(version));
  // The caller's pointer is written only on success, so the refused case offers kTable yet never
  // delivers it.
  if (g_broker.acquire_result == kSPNoError) *suite = g_broker.table;
  return g_broker.acquire_result;
}

SPErr fake_release(const A_char* name, A_long version) {
  g_broker.log.push_back("release " + std::string(name) + " " + std::to_string(version));
  return kSPNoError;
}

const SPBasicSuite kBasic = {fake_acquire, fake_release};
// Only its address is compared; the function in it is null and is not called.
const PF_ParamUtilsSuite3 kTable = {nullptr};

}  // namespace

TEST(HostSuite, HeldForTheScopeAndReleasedOnce) {
  const struct {
    const char* what;
    SPErr result;
    const void* table;
    bool present;
    bool released;
  } cases[] = {
      {"offered", kSPNoError, &kTable, true, true},
      {"refused", kSPSuiteNotFoundError, &kTable, false, false},
      // a success with a null table is absent, but the acquisition still has to be matched
      {"null table", kSPNoError, nullptr, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new broker for each case also empties the log.
    g_broker = Broker{c.result, c.table, {}};
    {
      HostSuite<PF_ParamUtilsSuite3> suite(&kBasic, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
      EXPECT_EQ(static_cast<bool>(suite), c.present);
      EXPECT_EQ(suite.get(), c.present ? &kTable : nullptr);
      // Checked while the suite is still in scope: the acquire has happened and no release has.
      EXPECT_EQ(g_broker.log, std::vector<std::string>{"acquire PF Param Utils Suite 3"});
    }
    std::vector<std::string> expected = {"acquire PF Param Utils Suite 3"};
    // The release follows the broker's answer and not the table: the null table case expects it
    // although the suite tests as false.
    if (c.released) expected.push_back("release PF Param Utils Suite 3");
    EXPECT_EQ(g_broker.log, expected);
  }
}

TEST(HostSuite, NoBrokerOrNoAcquireFunctionIsAbsent) {
  HostSuite<PF_ParamUtilsSuite3> without_broker(nullptr, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
  EXPECT_FALSE(without_broker);
  // The release function is present on purpose, so releasing something that was never acquired
  // would appear in the log.
  const SPBasicSuite empty = {nullptr, fake_release};
  g_broker = Broker{};
  {
    // The inner scope runs the destructor before the log is checked.
    HostSuite<PF_ParamUtilsSuite3> without_function(&empty, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
    EXPECT_FALSE(without_function);
  }
  EXPECT_TRUE(g_broker.log.empty());
}
