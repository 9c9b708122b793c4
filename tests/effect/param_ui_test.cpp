// The panel update of the built module through the reference host: which controls each
// supervised value enables, that only a change of state makes a host call, and that the host's
// own records and missing pieces are left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "reference_host.h"

namespace {

// Positions of the thirteen controls the update may change, in the order it visits them.
const std::vector<int> kControlled = {50, 51, 52, 36, 37, 38, 7, 8, 46, 47, 65, 71, 75};
// Ten of the thirteen controlled positions start disabled; 7, 8 and 65 start enabled. These are
// positions in the host's parameter list, not parameter ids.
const std::set<int> kDisabledByDefault = {36, 37, 38, 46, 47, 50, 51, 52, 71, 75};

// Each test gets its own open session, so changed values, removed callbacks and recorded updates
// do not carry over.
class ParamUi : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_open(host_, VL_MODULE_PATH, error)) << error;
  }

  // Assigns one "Name=Item" value as the host would hold it. This alone makes no panel update; the
  // test has to call host_update_params_ui afterwards.
  void set(const std::string& assignment) {
    std::string error;
    ASSERT_TRUE(host_set_assignment(host_, assignment, error)) << error;
  }

  // Starts at 1 because position 0 is the layer the effect is applied to, not a control of the
  // panel.
  std::set<int> disabled() const {
    std::set<int> out;
    for (size_t i = 1; i < host_.params.size(); ++i) {
      if (!host_param_enabled(host_, static_cast<int>(i))) out.insert(static_cast<int>(i));
    }
    return out;
  }

  // Keeps the order of the host calls, so a test can check the order of the rules as well as the
  // set of controls.
  std::vector<int> updated_indices() const {
    std::vector<int> out;
    for (const ParamUiUpdate& u : host_.ui_updates) out.push_back(u.index);
    return out;
  }

  HostSession host_;
};

}  // namespace

TEST_F(ParamUi, DefaultsNeedNoCallAndKeepTheTenRegisteredDisabled) {
  EXPECT_EQ(disabled(), kDisabledByDefault);
  EXPECT_EQ(host_update_params_ui(host_), PF_Err_NONE);
  EXPECT_TRUE(host_.ui_updates.empty());
  EXPECT_EQ(disabled(), kDisabledByDefault);
  EXPECT_EQ(host_suites_held(host_), 0);
}

TEST_F(ParamUi, EachRuleEnablesItsControlsOnlyForItsValue) {
  // Each case lists only what differs from the defaults. The last one combines five values to show
  // that the rules do not disturb one another.
  const struct {
    std::vector<std::string> set;
    std::set<int> enabled;  // controlled positions that end enabled; the others disabled
  } cases[] = {
      {{}, {7, 8, 65}},
      {{"Palette=Custom"}, {7, 8, 65, 50, 51, 52}},
      {{"Palette=Toxic"}, {7, 8, 65}},
      {{"Direction=Toward Camera (Z)"}, {36, 37, 38, 65}},
      {{"Direction=Away from Camera (Z)"}, {36, 37, 38, 65}},
      {{"Direction=Right"}, {7, 8, 65}},
      {{"Direction=Up"}, {7, 8, 65}},
      {{"Depth of Field=From Comp Camera"}, {7, 8, 65}},
      {{"Depth of Field=Custom"}, {7, 8, 65, 46, 47}},
      {{"Loop=off"}, {7, 8}},
      {{"Background=Solid Color"}, {7, 8, 65, 71}},
      {{"Background=Composite on Original"}, {7, 8, 65}},
      {{"Motion Blur=on"}, {7, 8, 65, 75}},
      {{"Palette=Custom", "Direction=Left", "Depth of Field=Custom", "Background=Solid Color", "Motion Blur=on"},
       {7, 8, 65, 50, 51, 52, 46, 47, 71, 75}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& s : c.set) label += s + "; ";
    SCOPED_TRACE(label);
    // A session for each case, so that its values start from the defaults and not from the
    // previous case.
    HostSession host;
    std::string error;
    ASSERT_TRUE(host_open(host, VL_MODULE_PATH, error)) << error;
    for (const std::string& s : c.set) ASSERT_TRUE(host_set_assignment(host, s, error)) << error;
    ASSERT_EQ(host_update_params_ui(host), PF_Err_NONE);
    std::vector<int> expected_calls;
    for (int i : kControlled) {
      const bool on = c.enabled.count(i) > 0;
      EXPECT_EQ(host_param_enabled(host, i), on) << "position " << i;
      // A call is due when the wanted state differs from the initial one: on and disabled by
      // default, or off and enabled by default. For "Direction=Toward Camera (Z)", 36, 37 and 38
      // turn on and 7 and 8 turn off, giving five calls; 65 is on already and gives none.
      if (on == (kDisabledByDefault.count(i) > 0)) expected_calls.push_back(i);
    }
    // One call per control whose state changed, in rule order.
    std::vector<int> calls;
    for (const ParamUiUpdate& u : host.ui_updates) calls.push_back(u.index);
    EXPECT_EQ(calls, expected_calls);
    // Every control outside the thirteen starts enabled and has to stay so, whatever the case
    // sets.
    for (size_t i = 1; i < host.params.size(); ++i) {
      if (std::find(kControlled.begin(), kControlled.end(), static_cast<int>(i)) == kControlled.end()) {
        EXPECT_TRUE(host_param_enabled(host, static_cast<int>(i))) << "position " << i;
      }
    }
  }
}

TEST_F(ParamUi, ASecondUpdateWithTheSameValuesMakesNoCall) {
  set("Palette=Custom");
  set("Loop=off");
  ASSERT_EQ(host_update_params_ui(host_), PF_Err_NONE);
  // The custom palette enables 50, 51 and 52, and switching the loop off disables 65.
  EXPECT_EQ(updated_indices(), (std::vector<int>{50, 51, 52, 65}));
  // Cleared so that what the list holds next comes from the second update alone.
  host_.ui_updates.clear();
  ASSERT_EQ(host_update_params_ui(host_), PF_Err_NONE);
  EXPECT_TRUE(host_.ui_updates.empty());
  // And back.
  set("Palette=Classic Green");
  set("Loop=on");
  ASSERT_EQ(host_update_params_ui(host_), PF_Err_NONE);
  EXPECT_EQ(updated_indices(), (std::vector<int>{50, 51, 52, 65}));
  EXPECT_EQ(disabled(), kDisabledByDefault);
}

TEST_F(ParamUi, ChangesOnlyTheDisabledBitOfACopy) {
  // Other UI bits of a control survive; the definition passed is the host's entry but for the bit.
  const PF_ParamUIFlags other = 1 << 6;
  // The extra bit goes on one control that is about to be enabled and on one that is about to be
  // disabled, so both directions are checked for keeping it.
  host_.params[50].def.ui_flags |= other;
  host_.params[65].def.ui_flags |= other;
  set("Palette=Custom");
  set("Loop=off");
  ASSERT_EQ(host_update_params_ui(host_), PF_Err_NONE);
  ASSERT_EQ(updated_indices(), (std::vector<int>{50, 51, 52, 65}));
  for (const ParamUiUpdate& u : host_.ui_updates) {
    SCOPED_TRACE(u.index);
    // A copy, because its flags are overwritten below for the comparison and the host's array must
    // stay as it is.
    PF_ParamDef sent = host_.param_array[u.index];
    // Of the four updated controls only 65 is switched off; the three colors are switched on.
    const bool now_disabled = u.index == 65;
    EXPECT_EQ((u.def.ui_flags & PF_PUI_DISABLED) != 0, now_disabled);
    EXPECT_EQ(u.def.ui_flags & other, sent.ui_flags & other);
    // The host's array entry is as the host sent it.
    EXPECT_EQ((sent.ui_flags & PF_PUI_DISABLED) != 0, !now_disabled);
    // With the flags made equal, the byte comparison covers the rest of the definition, so any
    // other changed field or byte fails.
    sent.ui_flags = u.def.ui_flags;
    EXPECT_EQ(std::memcmp(&sent, &u.def, sizeof sent), 0);
  }
}

TEST_F(ParamUi, MissingEntriesTakeTheirFallback) {
  // Without "Loop" the loop counts as on; without "Palette" the palette as not custom.
  set("Loop=off");
  // The loop is set to off, but its entry at 64 is missing, so the fallback counts it as on.
  // Position 65 then keeps its enabled state and no call is made.
  host_.missing_param_entries = {64};
  ASSERT_EQ(host_update_params_ui(host_), PF_Err_NONE);
  EXPECT_TRUE(host_param_enabled(host_, 65));
  EXPECT_TRUE(host_.ui_updates.empty());

  set("Palette=Custom");
  set("Direction=Toward Camera (Z)");
  // This replaces the earlier list, so the entry at 64 is back and "Loop=off" from above now takes
  // effect.
  host_.missing_param_entries = {4, 37};  // a controlling and a controlled entry
  ASSERT_EQ(host_update_params_ui(host_), PF_Err_NONE);
  // Without entry 4 the palette counts as not custom, so 50, 51 and 52 need no call. The direction
  // enables 36 and 38, skips the missing 37 and disables 7 and 8. The loop disables 65.
  EXPECT_EQ(updated_indices(), (std::vector<int>{36, 38, 7, 8, 65}));
  EXPECT_FALSE(host_param_enabled(host_, 50));
  EXPECT_FALSE(host_param_enabled(host_, 37));
}

TEST_F(ParamUi, WithoutSuiteArrayOrFunctionNothingChangesAndTheAnswerIs0) {
  // Each case takes away one thing the update depends on. The captureless lambdas convert to the
  // plain function pointer in the struct.
  const struct {
    const char* what;
    void (*apply)(HostSession&);
  } cases[] = {
      {"no broker", [](HostSession& h) { h.no_basic_suite = true; }},
      {"suite absent",
       [](HostSession& h) { host_set_suite(h, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, SuiteMode::absent); }},
      {"null table",
       [](HostSession& h) {
         host_set_suite(h, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, SuiteMode::null_table);
       }},
      {"no function", [](HostSession& h) { host_remove(h, HostCallback::update_param_ui); }},
      {"no array", [](HostSession& h) { h.null_param_array = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostSession host;
    std::string error;
    ASSERT_TRUE(host_open(host, VL_MODULE_PATH, error)) << error;
    // With this value an update would enable 50, 51 and 52, so an empty call list below proves
    // that the missing piece stopped it. The defaults alone would need no call anyway.
    ASSERT_TRUE(host_set_assignment(host, "Palette=Custom", error));
    // Applied after the session has opened and taken its value, so only the panel update meets the
    // missing piece.
    c.apply(host);
    EXPECT_EQ(host_update_params_ui(host), PF_Err_NONE);
    EXPECT_TRUE(host.ui_updates.empty());
    EXPECT_FALSE(host_param_enabled(host, 50));
    // Together these two checks demand balance: a suite obtained with a null table is given back,
    // and one that was never obtained is not.
    EXPECT_EQ(host_suites_held(host), 0);
    EXPECT_EQ(host.unmatched_releases, 0);
  }
}

TEST_F(ParamUi, AFailingUpdateIsIgnoredAndTheRestStillGo) {
  set("Palette=Custom");
  // The last argument is the number of calls that succeed first, so the call for 50 goes through
  // and the one for 51 is refused.
  host_fail(host_, HostCallback::update_param_ui, PF_Err_OUT_OF_MEMORY, 1);
  EXPECT_EQ(host_update_params_ui(host_), PF_Err_NONE);
  // The host records refused calls too, so all three appear here although 51 stays disabled.
  EXPECT_EQ(updated_indices(), (std::vector<int>{50, 51, 52}));
  EXPECT_TRUE(host_param_enabled(host_, 50));
  EXPECT_FALSE(host_param_enabled(host_, 51));
  EXPECT_EQ(host_suites_held(host_), 0);
}
