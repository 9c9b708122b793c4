// The reference host's side of the interface, exercised the way an effect uses it: parameters
// added through add_param, values checked out at times (animated or not), the switches that make
// callbacks and suites fail, the broker's bookkeeping and setting values by name.
#include "reference_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

PF_ParamDef named(PF_ParamType type, const char* name, A_long id) {
  PF_ParamDef d{};
  d.param_type = type;
  d.uu.id = id;
  // The definition starts zeroed and the last byte is never copied over, so a name too long for
  // the field is cut and still terminated.
  std::strncpy(d.name, name, sizeof d.name - 1);
  return d;
}

// A small parameter list of every kind, registered as an effect registers it.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callbacks are needed before the first add. A failure switched on later still acts
    // through this copy, while a removed callback shows only in a PF_InData built afterwards.
    in_ = host_in_data(host_);
    PF_ParamDef group = named(PF_Param_GROUP_START, "Group", 10);
    add(group);
    std::string items = "Alpha|Beta|Gamma";
    PF_ParamDef popup = named(PF_Param_POPUP, "Mode", 11);
    popup.u.pd = PF_PopupDef{2, 3, 2, items.c_str()};
    add(popup);
    // A fill of the same length stays in the same buffer, so a host that kept the pointer would
    // read # signs and fail the comparison of names instead of reading freed memory.
    items.assign(items.size(), '#');  // the host must have kept a copy
    PF_ParamDef fs = named(PF_Param_FLOAT_SLIDER, "Speed", 12);
    // The valid range is wider than the slider's, and it is the valid range that refusals go by:
    // 0.1 is accepted by name although the slider starts at 0.5.
    fs.u.fs_d.valid_min = 0.1f;
    fs.u.fs_d.valid_max = 2000;
    fs.u.fs_d.slider_min = 0.5f;
    fs.u.fs_d.slider_max = 80;
    fs.u.fs_d.value = 14;
    fs.u.fs_d.dephault = 14;
    add(fs);
    PF_ParamDef slider = named(PF_Param_SLIDER, "Layer Count", 13);
    slider.u.sd = PF_SliderDef{4, 1, 16, 1, 16, 4};
    add(slider);
    PF_ParamDef box = named(PF_Param_CHECKBOX, "Loop", 14);
    box.u.bd = PF_CheckBoxDef{1, 1, "Seamless"};
    add(box);
    PF_ParamDef color = named(PF_Param_COLOR, "Tint", 15);
    color.u.cd.value = color.u.cd.dephault = PF_Pixel{255, 217, 255, 224};
    add(color);
    PF_ParamDef angle = named(PF_Param_ANGLE, "Hue Shift", 16);
    add(angle);
    PF_ParamDef end = named(PF_Param_GROUP_END, "", 17);
    add(end);
  }
  void add(PF_ParamDef& def) { ASSERT_EQ(in_.inter.add_param(in_.effect_ref, -1, &def), PF_Err_NONE); }

  // Times are sent in 600ths of a second, so 0.4 s becomes 240, with a step of 20, a thirtieth of
  // a second. Rounding keeps a product that falls just below a whole number from landing one tick
  // early.
  PF_Err checkout(int index, double seconds, PF_ParamDef& out) {
    return in_.inter.checkout_param(in_.effect_ref, index, static_cast<A_long>(std::lround(seconds * 600)), 20, 600,
                                    &out);
  }

  HostSession host_;
  PF_InData in_{};
};

// Indices in the host's list, in the order SetUp adds the parameters; 0 is the layer. A parameter
// added or moved there must be added or moved here too, and the counts of 9 in the tests change
// with it.
enum { kGroup = 1, kMode, kSpeed, kLayers, kLoop, kTint, kHue, kGroupEnd };

}  // namespace

TEST_F(Host, KeepsItsOwnCopyOfEachDefinitionAfterTheLayer) {
  // Eight added definitions and the layer the host starts with.
  ASSERT_EQ(host_.params.size(), 9u);
  EXPECT_EQ(host_.params[0].def.param_type, PF_Param_LAYER);
  EXPECT_EQ(host_.params[kMode].items, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(host_find_param(host_, "Mode"), kMode);
  EXPECT_EQ(host_find_param(host_, ""), -1);  // group ends have no name
  PF_ParamDef d{};
  ASSERT_EQ(checkout(kMode, 0, d), PF_Err_NONE);
  // The text has to come from the host's copy, because the buffer given at registration now holds
  // only # signs.
  EXPECT_STREQ(d.u.pd.names, "Alpha|Beta|Gamma");
  EXPECT_EQ(d.uu.id, 11);
  ASSERT_EQ(checkout(kLoop, 0, d), PF_Err_NONE);
  EXPECT_STREQ(d.u.bd.label, "Seamless");
}

TEST_F(Host, AddParamOnlyAppends) {
  PF_ParamDef d = named(PF_Param_SLIDER, "Elsewhere", 99);
  // An index of -1 means append; a real position such as 3 is refused, and so is a missing
  // definition. Neither may leave a trace in the list.
  EXPECT_EQ(in_.inter.add_param(in_.effect_ref, 3, &d), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(in_.inter.add_param(in_.effect_ref, -1, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host_.params.size(), 9u);
}

TEST_F(Host, CheckoutDeliversTheValueAtTheRequestedTime) {
  std::string error;
  ParamValue v;
  auto key = [&](const char* name, double t, double number) {
    v.number = number;
    ASSERT_TRUE(host_add_keyframe(host_, name, t, v, error)) << error;
  };
  // Between keys a slider runs in a straight line: Speed at 2.5 s is 10 + (2.5 - 1) / (3 - 1) * 10
  // = 17.5. Outside the keys the nearest one holds, so 0 s gives 10 and 9 s gives 20.
  key("Speed", 1, 10);
  key("Speed", 3, 20);
  key("Layer Count", 0, 2);
  key("Layer Count", 1, 5);
  key("Mode", 0, 1);
  key("Mode", 2, 3);
  key("Hue Shift", 0, 0);
  key("Hue Shift", 4, -90);
  ParamValue c0, c1;
  // Alpha comes first in the pixel, so these two keys are opaque and differ in red and green only.
  c0.color = PF_PixelFloat{1, 0, 0, 0};
  c1.color = PF_PixelFloat{1, 1, 0.5f, 0};
  ASSERT_TRUE(host_add_keyframe(host_, "Tint", 0, c0, error));
  ASSERT_TRUE(host_add_keyframe(host_, "Tint", 1, c1, error));

  PF_ParamDef d{};
  const struct {
    int index;
    double seconds;
    double expected;
  } cases[] = {
      {kSpeed, 0, 10},  {kSpeed, 2, 15},   {kSpeed, 2.5, 17.5},
      {kSpeed, 9, 20},  {kLayers, 0.5, 4}, {kLayers, 0.4, 3},  // 3.5 and 3.2 rounded
      {kMode, 1.9, 1},  {kMode, 2, 3},                         // popups hold until the next key
      {kHue, 1, -22.5}, {kLoop, 5, 1},                         // not animated: the registered value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("parameter " + std::to_string(c.index) + " at " + std::to_string(c.seconds));
    ASSERT_EQ(checkout(c.index, c.seconds, d), PF_Err_NONE);
    // The type in the delivered definition picks the union member to read, so a definition with
    // the wrong type fails here or in the default branch.
    switch (d.param_type) {
      case PF_Param_FLOAT_SLIDER:
        EXPECT_DOUBLE_EQ(d.u.fs_d.value, c.expected);
        break;
      case PF_Param_SLIDER:
        EXPECT_EQ(d.u.sd.value, c.expected);
        break;
      case PF_Param_POPUP:
        EXPECT_EQ(d.u.pd.value, c.expected);
        break;
      case PF_Param_CHECKBOX:
        EXPECT_EQ(d.u.bd.value, c.expected);
        break;
      case PF_Param_ANGLE:
        // Angles are delivered as 16.16 fixed point: a quarter of the way from 0 to -90 is -22.5,
        // stored as -1474560.
        EXPECT_EQ(d.u.ad.value, static_cast<PF_Fixed>(c.expected * 65536));
        break;
      default:
        FAIL();
    }
    ASSERT_EQ(in_.inter.checkin_param(in_.effect_ref, &d), PF_Err_NONE);
  }
  ASSERT_EQ(checkout(kTint, 0.5, d), PF_Err_NONE);
  // Halfway between the keys red is 0.5 and green 0.25; times 255 that is 127.5 and 63.75, rounded
  // to 128 and 64.
  EXPECT_EQ(d.u.cd.value.red, 128);
  EXPECT_EQ(d.u.cd.value.green, 64);
  EXPECT_EQ(d.u.cd.value.blue, 0);
  EXPECT_EQ(d.u.cd.value.alpha, 255);
}

// Keys handed over at once end as the same keys added one after another would: sorted by time,
// one key a time, the later of two at one time giving the value and the earlier the time (-0
// and 0 are one time), also on top of keys the parameter has. A refused key changes nothing.
TEST_F(Host, KeyframesAddedAtOnceAreThoseAddedOneByOne) {
  using Keys = std::vector<std::pair<double, double>>;  // seconds, value
  const struct {
    const char* what;
    Keys had, added, expected;  // expected empty: only the same as one by one
  } cases[] = {
      {"in order", {}, {{0, 1}, {1, 2}, {2, 3}}, {{0, 1}, {1, 2}, {2, 3}}},
      {"reversed", {}, {{2, 3}, {1, 2}, {0, 1}}, {{0, 1}, {1, 2}, {2, 3}}},
      {"shuffled, times repeated", {}, {{2, 1}, {0, 2}, {2, 3}, {1, 4}, {0, 5}, {2, 6}}, {{0, 5}, {1, 4}, {2, 6}}},
      {"-0 then 0", {}, {{-0.0, 7}, {0.0, 8}}, {{-0.0, 8}}},
      {"onto keys it has", {{1, 10}, {3, 30}}, {{3, 31}, {2, 20}, {1, 11}, {-1, 5}}, {{-1, 5}, {1, 11}, {2, 20}, {3, 31}}},
      {"nothing added", {{1, 10}}, {}, {{1, 10}}},
  };
  const auto keyframes = [](const Keys& keys) {
    std::vector<Keyframe> out;
    for (const auto& [t, v] : keys) out.push_back(Keyframe{t, ParamValue{v, {}}});
    return out;
  };
  const auto same = [](const std::vector<Keyframe>& a, const std::vector<Keyframe>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      // bit for bit, so that -0 shows
      if (std::memcmp(&a[i].seconds, &b[i].seconds, sizeof(double)) != 0 || a[i].value.number != b[i].value.number)
        return false;
    }
    return true;
  };
  // Also many keys over few times, in an order of their own.
  Keys many;
  // A fixed seed gives the same keys in each run, so a failure can be repeated.
  uint32_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1664525u + 1013904223u;
    // Times are quarter seconds from 0 to 74.75, 300 in all, so 2000 keys must share some of them.
    // Values run from 1 to 1000, inside the range Speed accepts, so none is refused.
    many.push_back({static_cast<double>((state >> 8) % 300) / 4, static_cast<double>(i % 1000 + 1)});
  }
  std::string error;
  for (const auto& c : cases) {
    for (const Keys* added : {&c.added, static_cast<const Keys*>(&many)}) {
      SCOPED_TRACE(std::string(c.what) + (added == &many ? " + many" : ""));
      // Written straight into the list so that both ways of adding start from the same keys; the
      // same line runs again before the keys go in at once.
      host_.params[kSpeed].keyframes = keyframes(c.had);
      for (const Keyframe& k : keyframes(*added)) ASSERT_TRUE(host_add_keyframe(host_, "Speed", k.seconds, k.value, error));
      const std::vector<Keyframe> one_by_one = host_.params[kSpeed].keyframes;
      host_.params[kSpeed].keyframes = keyframes(c.had);
      ASSERT_TRUE(host_add_keyframes(host_, kSpeed, keyframes(*added), error)) << error;
      EXPECT_TRUE(same(host_.params[kSpeed].keyframes, one_by_one));
      // The large set has no expected list written out, so it is held only against adding one by
      // one.
      if (added == &c.added) {
        EXPECT_TRUE(same(one_by_one, keyframes(c.expected)));
      }
    }
  }
  // Refused: a value out of range (with the message adding it alone gives) or a time that is no
  // number; the keys stay as they were.
  host_.params[kSpeed].keyframes = keyframes({{1, 10}});
  std::string alone;
  // 5000 is above the maximum of 2000. Its message is kept to compare with the one the list gives.
  EXPECT_FALSE(host_add_keyframe(host_, "Speed", 2, ParamValue{5000, {}}, alone));
  // The bad key stands between two good ones, so a host that added keys as it checked them would
  // leave the first behind and fail the comparison below.
  EXPECT_FALSE(host_add_keyframes(host_, kSpeed, keyframes({{0, 1}, {2, 5000}, {3, 3}}), error));
  EXPECT_EQ(error, alone);
  EXPECT_FALSE(host_add_keyframes(host_, kSpeed, keyframes({{0, 1}, {NAN, 2}}), error));
  EXPECT_NE(error.find("needs a finite time"), std::string::npos) << error;
  EXPECT_TRUE(same(host_.params[kSpeed].keyframes, keyframes({{1, 10}})));
  // A bad index is refused even when there are no keys to add.
  EXPECT_FALSE(host_add_keyframes(host_, 99, {}, error));
}

TEST_F(Host, EveryCheckoutIsMatchedByOneCheckin) {
  PF_ParamDef a{}, b{};
  ASSERT_EQ(checkout(kSpeed, 0, a), PF_Err_NONE);
  ASSERT_EQ(checkout(kMode, 0, b), PF_Err_NONE);
  EXPECT_EQ(host_checkouts_held(host_), 2);
  EXPECT_EQ(in_.inter.checkin_param(in_.effect_ref, &a), PF_Err_NONE);
  // The second check-in of the same definition is refused and must not be booked against the other
  // one, so one checkout is still held after it.
  EXPECT_EQ(in_.inter.checkin_param(in_.effect_ref, &a), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host_checkouts_held(host_), 1);
  PF_ParamDef never{};
  EXPECT_EQ(in_.inter.checkin_param(in_.effect_ref, &never), PF_Err_BAD_CALLBACK_PARAM);
  // With nine parameters the last index is 8, so 9 is the first one past the end.
  EXPECT_EQ(checkout(9, 0, a), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(checkout(-1, 0, a), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(in_.inter.checkout_param(in_.effect_ref, kSpeed, 0, 1, 1, nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

// Each case runs on a new session, which holds only the layer; that is why the checkout case asks
// for index 0. The last argument of host_fail is the number of calls that still succeed: with 2,
// calls one and two return no error, three and four return the code.
TEST_F(Host, SwitchesFailACallbackAfterSomeCallsOrLeaveItOut) {
  PF_CustomUIInfo info{};
  PF_ParamDef d = named(PF_Param_SLIDER, "More", 50);
  const struct {
    HostCallback which;
    std::function<PF_Err(const PF_InData&)> call;
  } cases[] = {
      {HostCallback::add_param, [&](const PF_InData& in) { return in.inter.add_param(in.effect_ref, -1, &d); }},
      {HostCallback::checkout_param,
       [&](const PF_InData& in) {
         PF_ParamDef out{};
         const PF_Err err = in.inter.checkout_param(in.effect_ref, 0, 0, 1, 30, &out);  // the layer
         // Only a successful checkout is handed back; a failed one has given nothing to return.
         if (err == PF_Err_NONE) in.inter.checkin_param(in.effect_ref, &out);
         return err;
       }},
      {HostCallback::register_ui, [&](const PF_InData& in) { return in.inter.register_ui(in.effect_ref, &info); }},
      {HostCallback::abort, [&](const PF_InData& in) { return in.inter.abort(in.effect_ref); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.which));
    HostSession host;
    host_fail(host, c.which, PF_Interrupt_CANCEL, 2);
    const PF_InData in = host_in_data(host);
    EXPECT_EQ(c.call(in), PF_Err_NONE);
    EXPECT_EQ(c.call(in), PF_Err_NONE);
    EXPECT_EQ(c.call(in), PF_Interrupt_CANCEL);
    EXPECT_EQ(c.call(in), PF_Interrupt_CANCEL);
    // Calls that fail are counted too, so the count is four and not two.
    EXPECT_EQ(host_callback(host, c.which).calls, 4);
  }
  HostSession bare;
  for (HostCallback which : {HostCallback::add_param, HostCallback::checkout_param, HostCallback::checkin_param,
                             HostCallback::register_ui, HostCallback::abort}) {
    host_remove(bare, which);
  }
  // Built after the removals, because a callback left out appears as a null pointer in the
  // PF_InData itself.
  const PF_InData in = host_in_data(bare);
  EXPECT_EQ(in.inter.add_param, nullptr);
  EXPECT_EQ(in.inter.checkout_param, nullptr);
  EXPECT_EQ(in.inter.checkin_param, nullptr);
  EXPECT_EQ(in.inter.register_ui, nullptr);
  EXPECT_EQ(in.inter.abort, nullptr);
}

TEST_F(Host, ABrokenCheckoutWritesNothing) {
  host_fail(host_, HostCallback::checkout_param, PF_Err_OUT_OF_MEMORY);
  PF_ParamDef d;
  // A recognisable fill, so that a value written before the error is returned would show in the
  // comparison.
  std::memset(&d, 0x5C, sizeof d);
  const PF_ParamDef before = d;
  EXPECT_EQ(checkout(kSpeed, 0, d), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
  EXPECT_EQ(host_checkouts_held(host_), 0);
}

TEST_F(Host, BrokerHandsOutSuitesByNameAndVersionAndCountsThem) {
  const void* suite = nullptr;
  // Outside a command (no scope) the broker answers for nobody.
  EXPECT_EQ(in_.pica_basicP->AcquireSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &suite),
            kSPSuiteNotFoundError);

  // From here to the end of the test the broker has a session to answer for, as it would during a
  // command.
  HostCallScope scope(host_);
  const SPBasicSuite* basic = in_.pica_basicP;
  ASSERT_EQ(basic->AcquireSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &suite), kSPNoError);
  ASSERT_NE(suite, nullptr);
  EXPECT_NE(static_cast<const PF_ParamUtilsSuite3*>(suite)->PF_UpdateParamUI, nullptr);
  ASSERT_EQ(basic->AcquireSuite(kPFColorParamSuite, kPFColorParamSuiteVersion1, &suite), kSPNoError);
  EXPECT_EQ(host_suites_held(host_), 2);
  // The version has to match exactly: the suite exists at version 3, and asking for 2 finds
  // nothing.
  EXPECT_EQ(basic->AcquireSuite(kPFParamUtilsSuite, 2, &suite), kSPSuiteNotFoundError);
  EXPECT_EQ(basic->AcquireSuite("PF No Such Suite", 1, &suite), kSPSuiteNotFoundError);
  EXPECT_EQ(basic->ReleaseSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3), kSPNoError);
  EXPECT_EQ(basic->ReleaseSuite(kPFColorParamSuite, kPFColorParamSuiteVersion1), kSPNoError);
  EXPECT_EQ(host_suites_held(host_), 0);
  // Nothing is held any more, so this release is refused and goes into a count of its own; the
  // number held does not drop below zero.
  EXPECT_EQ(basic->ReleaseSuite(kPFColorParamSuite, kPFColorParamSuiteVersion1), kSPSuiteNotFoundError);
  EXPECT_EQ(host_.unmatched_releases, 1);
  // Five acquisitions were tried and two succeeded; only those two are recorded.
  EXPECT_EQ(host_.suite_acquisitions.size(), 2u);
}

TEST_F(Host, SuitesCanBeAbsentNullOrWithoutAFunction) {
  HostCallScope scope(host_);
  // Starts as a valid pointer, so that the null found further down must have been written by the
  // host.
  const void* suite = &host_;
  // The switch is set with version 0, and the request for version 1 below is still refused.
  host_set_suite(host_, kPFColorParamSuite, 0, SuiteMode::absent);
  EXPECT_EQ(in_.pica_basicP->AcquireSuite(kPFColorParamSuite, kPFColorParamSuiteVersion1, &suite),
            kSPSuiteNotFoundError);
  host_set_suite(host_, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, SuiteMode::null_table);
  EXPECT_EQ(in_.pica_basicP->AcquireSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &suite), kSPNoError);
  EXPECT_EQ(suite, nullptr);
  EXPECT_EQ(host_suites_held(host_), 1);  // a null table is still held until released
  host_set_suite(host_, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, SuiteMode::offered);
  // Unlike a null table, this leaves the suite itself in place with one empty entry, so an effect
  // has to check the function as well as the suite.
  host_remove(host_, HostCallback::update_param_ui);
  ASSERT_EQ(in_.pica_basicP->AcquireSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &suite), kSPNoError);
  EXPECT_EQ(static_cast<const PF_ParamUtilsSuite3*>(suite)->PF_UpdateParamUI, nullptr);

  // Takes effect in the next PF_InData the host builds, so the one made in SetUp is not used for
  // this check.
  host_.no_basic_suite = true;
  EXPECT_EQ(host_in_data(host_).pica_basicP, nullptr);
}

TEST_F(Host, UpdateParamUiIsRecordedAndAdoptedUnlessItFails) {
  PF_ParamDef d = host_param_at(host_, kSpeed, 0);
  d.ui_flags |= PF_PUI_DISABLED;
  // Called on the session's table directly, without the broker, so no call scope or acquisition is
  // needed.
  EXPECT_EQ(host_.param_utils_suite.PF_UpdateParamUI(in_.effect_ref, kSpeed, &d), PF_Err_NONE);
  EXPECT_FALSE(host_param_enabled(host_, kSpeed));
  host_fail(host_, HostCallback::update_param_ui, PF_Err_INTERNAL_STRUCT_DAMAGED);
  d.ui_flags &= ~PF_PUI_DISABLED;
  EXPECT_EQ(host_.param_utils_suite.PF_UpdateParamUI(in_.effect_ref, kSpeed, &d), PF_Err_INTERNAL_STRUCT_DAMAGED);
  // The failed update is recorded, hence two entries below, but its flags are not adopted: the
  // parameter stays disabled although the definition sent had the flag cleared.
  EXPECT_FALSE(host_param_enabled(host_, kSpeed));
  ASSERT_EQ(host_.ui_updates.size(), 2u);
  EXPECT_EQ(host_.ui_updates[0].index, kSpeed);
  EXPECT_TRUE(host_.ui_updates[0].def.ui_flags & PF_PUI_DISABLED);
  // The failure switch is still on, yet the answer is the bad-parameter code, so the index is
  // judged before the switch. The layer at 0 cannot be updated, nor can 9, one past the end.
  EXPECT_EQ(host_.param_utils_suite.PF_UpdateParamUI(in_.effect_ref, 0, &d), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host_.param_utils_suite.PF_UpdateParamUI(in_.effect_ref, 9, &d), PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(Host, FloatingPointColourOfACheckoutKeepsChannelsAboveOne) {
  std::string error;
  ASSERT_TRUE(host_set_color(host_, "Tint", PF_PixelFloat{1, 2.5f, 0.5f, 0}, error)) << error;
  PF_ParamDef d{};
  ASSERT_EQ(checkout(kTint, 0, d), PF_Err_NONE);
  EXPECT_EQ(d.u.cd.value.red, 255);  // the 8-bit value is clamped
  PF_PixelFloat f{};
  ASSERT_EQ(host_.color_param_suite.PF_GetFloatingPointColorFromColorDef(in_.effect_ref, &d, &f), PF_Err_NONE);
  EXPECT_FLOAT_EQ(f.red, 2.5f);
  EXPECT_FLOAT_EQ(f.green, 0.5f);
  // A definition the host did not hand out: what its 8-bit value says.
  PF_ParamDef copy = d;
  ASSERT_EQ(host_.color_param_suite.PF_GetFloatingPointColorFromColorDef(in_.effect_ref, &copy, &f), PF_Err_NONE);
  EXPECT_FLOAT_EQ(f.red, 1.0f);
  host_fail(host_, HostCallback::float_color, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host_.color_param_suite.PF_GetFloatingPointColorFromColorDef(in_.effect_ref, &d, &f),
            PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(Host, ValuesAreSetByNameAndItemWithClearRefusals) {
  // Popup items count from 1, so "Gamma" is stored as 3. Angles have no range and are not wrapped:
  // -370 stays -370. Speed's lower limit was registered as 0.1f, slightly more than 0.1, and
  // typing 0.1 must be accepted all the same.
  const struct {
    const char* assignment;
    int index;           // 0: refused
    double number;       // the stored number when accepted
    const char* reason;  // part of the refusal
  } cases[] = {
      {"Layer Count=8", kLayers, 8, nullptr},
      {"Layer Count=17", 0, 0, "Layer Count must be a whole number from 1 to 16"},
      {"Layer Count=2.5", 0, 0, "from 1 to 16"},
      {"Speed=0.1", kSpeed, 0.1, nullptr},
      {"Speed=0.05", 0, 0, "Speed must be a number from 0.1 to 2000"},
      {"Speed=fast", 0, 0, "Speed takes a number from 0.1 to 2000, not \"fast\""},
      {"Speed=nan", 0, 0, "Speed takes a number"},
      {"Mode=Gamma", kMode, 3, nullptr},
      {"Mode=Delta", 0, 0, "Mode has no item \"Delta\"; its items are \"Alpha\", \"Beta\", \"Gamma\""},
      {"Loop=off", kLoop, 0, nullptr},
      {"Loop=maybe", 0, 0, "Loop is a checkbox"},
      {"Hue Shift=-370", kHue, -370, nullptr},
      {"Group=1", 0, 0, "Group has no value"},
      {"Colour=1", 0, 0, "unknown parameter \"Colour\""},
      {"Layer Count 8", 0, 0, "Name=Value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    std::string error;
    const bool ok = host_set_assignment(host_, c.assignment, error);
    // Fatal on a mismatch, because a wrongly accepted assignment has no reason text to look up and
    // a wrongly refused one has no value to read.
    ASSERT_EQ(ok, c.index != 0) << error;
    if (ok) {
      EXPECT_DOUBLE_EQ(host_value_at(host_, c.index, 0).number, c.number);
    } else {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
}

TEST_F(Host, ColoursAreSetAsHexOrChannelTriples) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {{"#FF8000", true}, {"255,128,0", true}, {"#ff8000", true}, {"256,0,0", false},
               {"#FF80", false},  {"1,2", false},      {"1,2,3,4", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    ASSERT_EQ(host_set_text(host_, "Tint", c.text, error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find("#RRGGBB"), std::string::npos);
      continue;
    }
    const PF_ParamDef d = host_param_at(host_, kTint, 0);
    // Both notations name one colour: hex 80 is 128, so the accepted rows share these results.
    EXPECT_EQ(d.u.cd.value.red, 255);
    EXPECT_EQ(d.u.cd.value.green, 128);
    EXPECT_EQ(d.u.cd.value.blue, 0);
  }
}

// host_set_assignment refuses "Speed=nan", and Mode has only three items, so NaN and 40 can be put
// there only past the checks. They let a test see how an effect copes with values outside its own
// limits.
TEST_F(Host, UncheckedValuesReachTheEffectAsTheyAre) {
  ParamValue v;
  v.number = std::nan("");
  host_set_value_unchecked(host_, kSpeed, v);
  v.number = 40;
  host_set_value_unchecked(host_, kMode, v);
  PF_ParamDef d{};
  ASSERT_EQ(checkout(kSpeed, 0, d), PF_Err_NONE);
  EXPECT_TRUE(std::isnan(d.u.fs_d.value));
  ASSERT_EQ(checkout(kMode, 0, d), PF_Err_NONE);
  EXPECT_EQ(d.u.pd.value, 40);
}

namespace {

struct Sent {
  PF_Cmd cmd = -1;
  PF_InData in{};
  HostSession* session = nullptr;  // the session of effect_ref's call record
  std::vector<PF_ParamDef> params;  // copies: the array lives as long as the command
  std::vector<bool> present;
  bool null_params = false;
  SPErr acquire = -1;
};
// Global because the entry point is a plain function pointer and cannot carry a test's own state;
// a test resets it before sending.
Sent g_sent;

PF_Err fake_effect_main(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef* params[], PF_LayerDef*, void*) {
  g_sent.cmd = cmd;
  g_sent.in = *in;
  g_sent.null_params = params == nullptr;
  // A command may acquire suites: the host's call scope is active.
  const void* suite = nullptr;
  g_sent.acquire = in->pica_basicP->AcquireSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &suite);
  // Released at once, so the test can check that a command leaves no suite held.
  in->pica_basicP->ReleaseSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
  // effect_ref points at the host's record of the call, which leads back to the session. It is
  // followed here, during the command, and only the session pointer is kept.
  g_sent.session = reinterpret_cast<HostCall*>(in->effect_ref)->session;
  g_sent.params.clear();
  g_sent.present.clear();
  // The array comes without a length; 9 is the size of the fixture's list, so this function fits
  // only sessions set up by Host. A null array is skipped.
  for (int i = 0; params && i < 9; ++i) {
    // A missing entry leaves an empty definition in its place, so later parameters keep their
    // indices; present tells the two apart.
    g_sent.params.push_back(params[i] ? *params[i] : PF_ParamDef{});
    g_sent.present.push_back(params[i] != nullptr);
  }
  return PF_Err_NONE;
}

}  // namespace

TEST_F(Host, CommandsCarryTheSessionsTimeAndParameterArray) {
  // Stands in for a loaded module, so no host_load is needed.
  host_.effect_main = fake_effect_main;
  host_.appl_id = kHostApplIdPrMr;
  host_.time_scale = 600;
  // At 2 s Speed is halfway between its keys, 10 at 0 s and 30 at 4 s, so the array must carry 20.
  // The registered value of 14 would mean the keys were ignored.
  host_.current_time = 1200;  // 2 s
  std::string error;
  ParamValue v;
  v.number = 10;
  ASSERT_TRUE(host_add_keyframe(host_, "Speed", 0, v, error));
  v.number = 30;
  ASSERT_TRUE(host_add_keyframe(host_, "Speed", 4, v, error));
  // The array entry for Loop becomes a null pointer while the other parameters stay where they
  // are.
  host_.missing_param_entries = {kLoop};
  PF_OutData out{};
  g_sent = Sent{};
  ASSERT_EQ(host_send(host_, PF_Cmd_UPDATE_PARAMS_UI, out), PF_Err_NONE);
  EXPECT_EQ(g_sent.cmd, PF_Cmd_UPDATE_PARAMS_UI);
  EXPECT_EQ(g_sent.in.appl_id, kHostApplIdPrMr);
  EXPECT_EQ(g_sent.in.current_time, 1200);
  EXPECT_EQ(g_sent.session, &host_);
  EXPECT_EQ(g_sent.acquire, kSPNoError);
  EXPECT_EQ(host_suites_held(host_), 0);
  ASSERT_EQ(g_sent.params.size(), 9u);
  EXPECT_DOUBLE_EQ(g_sent.params[kSpeed].u.fs_d.value, 20);
  EXPECT_FALSE(g_sent.present[kLoop]);
  EXPECT_EQ(g_sent.params[0].param_type, PF_Param_LAYER);

  // Here the whole array is missing, not one entry, and the command is still sent.
  host_.null_param_array = true;
  ASSERT_EQ(host_send(host_, PF_Cmd_UPDATE_PARAMS_UI, out), PF_Err_NONE);
  EXPECT_TRUE(g_sent.null_params);
}

TEST(HostModule, RefusesFilesThatAreNotEffectModules) {
  HostSession host;
  std::string error;
  EXPECT_FALSE(host_load(host, "/nonexistent/Vireloom.so", error));
  // The message has to name the path, so whoever reads it can tell which file failed to load.
  EXPECT_NE(error.find("/nonexistent/Vireloom.so"), std::string::npos) << error;
  // A real shared library without the entry points.
  error.clear();
  EXPECT_FALSE(host_load(host, VL_OTHER_LIBRARY, error));
  EXPECT_NE(error.find("not an effect module"), std::string::npos) << error;
  // Neither refusal leaves an entry point behind, so the session still counts as unloaded.
  EXPECT_EQ(host.effect_main, nullptr);
}
