// Parameter setup of the built module, as the reference host receives it: every definition
// field by field against the panel's table, popup items, refused adds and the custom UI request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reference_host.h"

namespace {

// The values index kTypes, so the two lists must keep the same order. A kind inserted here without
// its type at the same place would shift the expected type of every kind after it.
enum Kind { kHeader, kPopup, kFloat, kSlider, kCheckbox, kColor, kAngle, kStart, kEnd };
// Separate bits that the test turns into the host's flags, so a row could carry both.
enum Flag { kNone = 0, kSupervised = 1, kCollapsed = 2 };

// One row for each parameter the effect adds, in the order of adding. Numbers that do not apply to
// a kind are left at 0 and are not compared. Colors have no columns here; their defaults are
// checked by name in a separate test.
struct Expected {
  // Differs from the position, because the ids leave gaps between groups: id 10 is at position 5
  // and id 81 at position 64.
  int id;
  Kind kind;
  const char* name;
  // sliders: valid and slider ranges; def also for popups (the item) and checkboxes (0 or 1)
  double vmin, vmax, smin, smax, def;
  int precision;  // float sliders
  // Affects only how the value is displayed. The ranges and the default of such a row are already
  // percentages, so 110 means 110 %.
  bool percent;
  int flags;
  // The state at registration, before any panel update. The ten rows set to true are the controls
  // that the default values leave without effect.
  bool disabled;
};

// clang-format off
const Expected kTable[] = {
    {1, kHeader, "Oxtarn", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {2, kPopup, "Character Set", 0, 0, 0, 0, 1, 0, false, kNone, false},
    {3, kPopup, "Direction", 0, 0, 0, 0, 1, 0, false, kSupervised, false},
    {4, kPopup, "Palette", 0, 0, 0, 0, 1, 0, false, kSupervised, false},
    {10, kStart, "Characters", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {11, kFloat, "Character Size", 1, 4000, 4, 200, 26, 1, false, kNone, false},
    {12, kFloat, "Character Spacing", 20, 2000, 50, 400, 110, 0, true, kNone, false},
    {13, kFloat, "Column Spacing", 20, 2000, 50, 400, 95, 0, true, kNone, false},
    {14, kPopup, "Mirror Characters", 0, 0, 0, 0, 1, 0, false, kNone, false},
    {15, kFloat, "Stroke Weight", -100, 100, -100, 100, 0, 0, false, kNone, false},
    {16, kFloat, "Change Rate (per sec)", 0, 120, 0, 20, 1.5, 2, false, kNone, false},
    {17, kFloat, "Change Variation", 0, 100, 0, 100, 80, 0, true, kNone, false},
    {18, kFloat, "Head Change Rate", 0, 120, 0, 60, 10, 1, false, kNone, false},
    {19, kEnd, "", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {20, kStart, "Rain", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {21, kFloat, "Speed (cells per sec)", 0.1, 2000, 0.5, 80, 14, 1, false, kNone, false},
    {22, kFloat, "Speed Variation", 0, 95, 0, 95, 60, 0, true, kNone, false},
    {23, kFloat, "Trail Length (cells)", 1, 2000, 1, 80, 16, 1, false, kNone, false},
    {24, kFloat, "Trail Variation", 0, 95, 0, 95, 50, 0, true, kNone, false},
    {25, kFloat, "Travel Distance (cells)", 2, 5000, 2, 200, 36, 1, false, kNone, false},
    {26, kFloat, "Travel Variation", 0, 95, 0, 95, 60, 0, true, kNone, false},
    {27, kFloat, "Density", 1, 100, 1, 100, 55, 0, true, kNone, false},
    {28, kFloat, "Trail Falloff", 0.1, 10, 0.2, 5, 1.4, 2, false, kNone, false},
    {29, kPopup, "Motion", 0, 0, 0, 0, 1, 0, false, kNone, false},
    {30, kEnd, "", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {31, kStart, "Empty Spaces", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {32, kFloat, "Empty Characters", 0, 95, 0, 95, 6, 0, true, kNone, false},
    {33, kFloat, "Gap Length (cells)", 1, 64, 1, 12, 1, 0, false, kNone, false},
    {34, kCheckbox, "Animate Gaps", 0, 0, 0, 0, 1, 0, false, kNone, false},
    {35, kFloat, "Empty Streams", 0, 99, 0, 95, 15, 0, true, kNone, false},
    {36, kEnd, "", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {40, kStart, "Layers and Depth", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {41, kSlider, "Layer Count", 1, 16, 1, 16, 4, 0, false, kNone, false},
    {42, kFloat, "Layer Spacing (Z)", 0, 100000, 0, 4000, 700, 0, false, kNone, false},
    {43, kFloat, "First Layer Z", -100000, 100000, -3000, 3000, 0, 0, false, kNone, false},
    {44, kFloat, "Z Stream Depth", 10, 200000, 500, 20000, 6000, 0, false, kNone, true},
    {45, kFloat, "Z Character Spacing", 10, 10000, 50, 2000, 400, 0, true, kNone, true},
    {46, kFloat, "Z Stream Spacing", 50, 10000, 100, 2000, 500, 0, true, kNone, true},
    {47, kEnd, "", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {50, kStart, "Camera", 0, 0, 0, 0, 0, 0, false, kCollapsed, false},
    {51, kCheckbox, "Use Comp Camera", 0, 0, 0, 0, 1, 0, false, kNone, false},
    {52, kFloat, "Fog Start", -1000000, 1000000, -2000, 10000, 0, 0, false, kNone, false},
    {53, kFloat, "Fog End", -1000000, 1000000, 0, 20000, 4000, 0, false, kNone, false},
    {54, kFloat, "Near Fade", 0, 100000, 0, 3000, 400, 0, false, kNone, false},
    {55, kPopup, "Depth of Field", 0, 0, 0, 0, 1, 0, false, kSupervised, false},
    {56, kFloat, "Focus Offset", -1000000, 1000000, -2000, 6000, 0, 0, false, kNone, true},
    {57, kFloat, "Aperture", 0, 10000, 0, 200, 25, 1, false, kNone, true},
    {58, kEnd, "", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {60, kStart, "Color and Glow", 0, 0, 0, 0, 0, 0, false, kCollapsed, false},
    {61, kColor, "Head Color", 0, 0, 0, 0, 0, 0, false, kNone, true},
    {62, kColor, "Trail Color", 0, 0, 0, 0, 0, 0, false, kNone, true},
    {63, kColor, "Tail Color", 0, 0, 0, 0, 0, 0, false, kNone, true},
    {64, kAngle, "Hue Shift", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {65, kFloat, "Saturation", 0, 300, 0, 200, 100, 0, true, kNone, false},
    {66, kFloat, "Color Variation", 0, 100, 0, 100, 30, 0, true, kNone, false},
    {67, kFloat, "Brightness", 0, 10000, 0, 400, 100, 0, true, kNone, false},
    {68, kFloat, "Head Brightness", 0, 10000, 0, 600, 180, 0, true, kNone, false},
    {69, kFloat, "Flicker", 0, 100, 0, 100, 12, 0, true, kNone, false},
    {70, kFloat, "Glow", 0, 1000, 0, 300, 35, 0, true, kNone, false},
    {71, kFloat, "Glow Size", 0, 100, 0, 100, 40, 0, true, kNone, false},
    {72, kFloat, "Head Glow", 0, 1000, 0, 400, 60, 0, true, kNone, false},
    {73, kEnd, "", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {80, kStart, "Loop and Random", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {81, kCheckbox, "Loop", 0, 0, 0, 0, 1, 0, false, kSupervised, false},
    {82, kFloat, "Loop Duration (sec)", 0.05, 36000, 0.5, 30, 5, 2, false, kNone, false},
    {83, kFloat, "Time Offset (sec)", -100000, 100000, -60, 60, 0, 2, false, kNone, false},
    {84, kSlider, "Random Seed", 0, 1000000, 0, 1000, 1, 0, false, kNone, false},
    {85, kEnd, "", 0, 0, 0, 0, 0, 0, false, kNone, false},
    {90, kStart, "Render", 0, 0, 0, 0, 0, 0, false, kCollapsed, false},
    {91, kPopup, "Background", 0, 0, 0, 0, 1, 0, false, kSupervised, false},
    {92, kColor, "Background Color", 0, 0, 0, 0, 0, 0, false, kNone, true},
    {93, kPopup, "Blending", 0, 0, 0, 0, 1, 0, false, kNone, false},
    {94, kPopup, "Antialiasing", 0, 0, 0, 0, 1, 0, false, kNone, false},
    {95, kCheckbox, "Motion Blur", 0, 0, 0, 0, 0, 0, false, kSupervised, false},
    {96, kSlider, "Motion Blur Samples", 2, 64, 2, 32, 8, 0, false, kNone, true},
    {97, kEnd, "", 0, 0, 0, 0, 0, 0, false, kNone, false},
};
// clang-format on

const PF_ParamType kTypes[] = {PF_Param_NO_DATA, PF_Param_POPUP,  PF_Param_FLOAT_SLIDER,
                               PF_Param_SLIDER,  PF_Param_CHECKBOX, PF_Param_COLOR,
                               PF_Param_ANGLE,   PF_Param_GROUP_START, PF_Param_GROUP_END};

// strnlen stops at the end of the field, so a name that fills it without a terminator is not read
// past its end.
std::string name_of(const PF_ParamDef& d) { return std::string(d.name, strnlen(d.name, sizeof d.name)); }

// Every definition starts zero-filled: the union bytes beyond what its type uses stay zero.
bool zero_from(const PF_ParamDef& d, size_t used) {
  // Any object may be inspected as unsigned char, so this looks at raw bytes whichever union
  // member is in use. A used count of 0 demands that the whole union is zero.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&d.u);
  for (size_t i = used; i < sizeof d.u; ++i) {
    if (bytes[i]) return false;
  }
  return true;
}

// Stops just before parameter setup, so that each test can first remove or break a callback and
// then run the setup itself.
class ParamsSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The session is loaded, registered and globally set up in this order. The checks are fatal,
    // because a later step has nothing to work on if an earlier one failed.
    ASSERT_TRUE(host_load(host_, VL_MODULE_PATH, error)) << error;
    ASSERT_EQ(host_register(host_), PF_Err_NONE);
    ASSERT_EQ(host_global_setup(host_), PF_Err_NONE);
  }
  HostSession host_;
};

}  // namespace

TEST_F(ParamsSetup, RegistersTheWholeTableInOrder) {
  ASSERT_EQ(host_params_setup(host_), PF_Err_NONE);
  // The 76 rows of the table plus the input layer, which the host holds at position 0.
  EXPECT_EQ(host_.num_params, 77);
  // Fatal, because the loop below indexes up to position 76.
  ASSERT_EQ(host_.params.size(), 77u);
  EXPECT_EQ(host_.params[0].def.param_type, PF_Param_LAYER);
  for (int i = 1; i <= 76; ++i) {
    // The table has no row for the layer, so position 1 matches row 0.
    const Expected& e = kTable[i - 1];
    const PF_ParamDef& d = host_.params[i].def;
    SCOPED_TRACE("position " + std::to_string(i) + " " + e.name);
    EXPECT_EQ(d.uu.id, e.id);
    // The kind is the index into kTypes, so a kHeader row expects PF_Param_NO_DATA.
    EXPECT_EQ(d.param_type, kTypes[e.kind]);
    EXPECT_EQ(name_of(d), e.name);
    // Compares the whole flags field, so a flag the table does not mention fails as well.
    EXPECT_EQ(d.flags, (e.flags & kSupervised ? PF_ParamFlag_SUPERVISE : 0) |
                           (e.flags & kCollapsed ? PF_ParamFlag_START_COLLAPSED : 0));
    // The header is the only row drawn by the effect itself, so it alone asks for a control area
    // with a size. All other rows must leave the size at 0.
    if (e.kind == kHeader) {
      EXPECT_EQ(d.ui_flags, PF_PUI_CONTROL);
      EXPECT_EQ(d.ui_width, 262);
      EXPECT_EQ(d.ui_height, 46);
    } else {
      // An exact comparison again: a disabled control has this one UI bit and an enabled control
      // has none.
      EXPECT_EQ(d.ui_flags, e.disabled ? PF_PUI_DISABLED : 0);
      EXPECT_EQ(d.ui_width, 0);
      EXPECT_EQ(d.ui_height, 0);
    }
    switch (e.kind) {
      case kFloat: {
        const PF_FloatSliderDef& f = d.u.fs_d;
        // The limits and defaults are the nearest floats to the decimals.
        EXPECT_EQ(f.valid_min, static_cast<float>(e.vmin));
        EXPECT_EQ(f.valid_max, static_cast<float>(e.vmax));
        EXPECT_EQ(f.slider_min, static_cast<float>(e.smin));
        EXPECT_EQ(f.slider_max, static_cast<float>(e.smax));
        EXPECT_EQ(f.dephault, static_cast<float>(e.def));
        // The value is a double while the default is a float, so the expected number goes through
        // float first. For 1.4 the float widened back to double is not the double 1.4, and
        // comparing with e.def directly would fail.
        EXPECT_EQ(f.value, static_cast<double>(static_cast<float>(e.def)));
        // The number of decimals shown, for example 2 for a change rate of 1.5.
        EXPECT_EQ(f.precision, e.precision);
        EXPECT_EQ(f.display_flags, e.percent ? PF_ValueDisplayFlag_PERCENT : 0);
        EXPECT_EQ(f.fs_flags, 0u);
        EXPECT_EQ(f.curve_tolerance, 0.05f);
        // The bytes after the slider's own definition must still be zero, which shows that the
        // record was cleared and not left over from the parameter before it.
        EXPECT_TRUE(zero_from(d, sizeof f));
        break;
      }
      // The table holds doubles, but the rows of this kind have only whole numbers, which compare
      // exactly with the integer fields. Value and default must agree, so a new effect opens at
      // its default.
      case kSlider:
        EXPECT_EQ(d.u.sd.valid_min, e.vmin);
        EXPECT_EQ(d.u.sd.valid_max, e.vmax);
        EXPECT_EQ(d.u.sd.slider_min, e.smin);
        EXPECT_EQ(d.u.sd.slider_max, e.smax);
        EXPECT_EQ(d.u.sd.value, e.def);
        EXPECT_EQ(d.u.sd.dephault, e.def);
        EXPECT_TRUE(zero_from(d, sizeof d.u.sd));
        break;
      case kPopup:
        // Popup values count from 1, so the 1 in every popup row selects the first item.
        EXPECT_EQ(d.u.pd.value, e.def);
        EXPECT_EQ(d.u.pd.dephault, e.def);
        // The host's item list is built from what the effect passed, so a count that disagrees
        // with the item text is caught here. The texts themselves are compared in another test.
        EXPECT_EQ(d.u.pd.num_choices, static_cast<A_long>(host_.params[i].items.size()));
        break;
      case kCheckbox:
        // 1 means ticked and 0 not ticked; of the four checkboxes only "Motion Blur" starts at 0.
        EXPECT_EQ(d.u.bd.value, e.def);
        EXPECT_EQ(d.u.bd.dephault, e.def);
        break;
      case kAngle:
        EXPECT_TRUE(zero_from(d, 0));  // 0 degrees
        break;
      case kColor:
        // Value and default must be the same color, compared over all four channels at once.
        EXPECT_EQ(std::memcmp(&d.u.cd.value, &d.u.cd.dephault, sizeof(PF_Pixel)), 0);
        // Checked apart from the colors, since the test that lists those compares red, green and
        // blue only.
        EXPECT_EQ(d.u.cd.value.alpha, 255);
        EXPECT_TRUE(zero_from(d, sizeof d.u.cd));
        break;
      case kHeader:
      case kStart:
      case kEnd:
        // These kinds carry no value, so the whole union has to be zero.
        EXPECT_TRUE(zero_from(d, 0));
        break;
    }
  }
}

TEST_F(ParamsSetup, ColourDefaultsAndCheckboxLabels) {
  ASSERT_EQ(host_params_setup(host_), PF_Err_NONE);
  // 8-bit channels from 0 to 255. The three palette colors and the background start disabled, yet
  // they still need these defaults for when a popup makes them active.
  const struct {
    const char* name;
    int r, g, b;
  } colours[] = {{"Head Color", 217, 255, 224},
                 {"Trail Color", 38, 255, 89},
                 {"Tail Color", 0, 77, 15},
                 {"Background Color", 0, 0, 0}};
  for (const auto& c : colours) {
    SCOPED_TRACE(c.name);
    // Looked up by name, so this test does not depend on the positions that the table test checks.
    const PF_Pixel p = host_.params[host_find_param(host_, c.name)].def.u.cd.dephault;
    EXPECT_EQ(p.red, c.r);
    EXPECT_EQ(p.green, c.g);
    EXPECT_EQ(p.blue, c.b);
  }
  const struct {
    const char* name;
    const char* label;
  } boxes[] = {{"Animate Gaps", "On"},
               {"Use Comp Camera", "On"},
               {"Loop", "Seamless"},
               {"Motion Blur", "Use Layer Motion Blur"}};
  // The label beside the box is separate from the parameter's name: "Loop" shows "Seamless". The
  // host keeps it in text, outside the definition.
  for (const auto& b : boxes) EXPECT_EQ(host_.params[host_find_param(host_, b.name)].text, b.label) << b.name;
}

TEST_F(ParamsSetup, PopupItemsInStoredOrder) {
  ASSERT_EQ(host_params_setup(host_), PF_Err_NONE);
  // The order is part of the contract, because a stored popup value is only an item number.
  // "Custom" is the 18th palette, so an item inserted before it would make a stored 18 select
  // something else.
  const struct {
    const char* name;
    std::vector<std::string> items;
  } popups[] = {
      {"Character Set",
       {"Kelvane Code", "Katakana", "Hiragana", "Japanese (Kana + Kanji)", "Chinese (Hanzi)", "Korean (Hangul)",
        "Binary", "Hexadecimal", "Numbers", "Latin", "Alphanumeric", "Code Symbols", "Cyrillic", "Greek", "Arabic",
        "Hebrew", "Devanagari", "Thai", "Runic", "Braille", "Math Symbols", "Blocks and Lines", "Mix: All Sets"}},
      {"Direction", {"Down (Waterfall)", "Up", "Left", "Right", "Toward Camera (Z)", "Away from Camera (Z)"}},
      {"Palette",
       {"Classic Green", "Purple", "Cyan", "Blue", "Red", "Amber", "Gold", "Pink", "White", "Multicolor",
        "Neon (Cyan + Magenta)", "Synthwave", "Fire", "Ice", "Sunset", "Ocean", "Toxic", "Custom"}},
      {"Mirror Characters", {"Off", "Mirrored", "Random Mix"}},
      {"Motion", {"Stepped (cell by cell)", "Smooth"}},
      {"Depth of Field", {"Off", "From Comp Camera", "Custom"}},
      {"Background", {"Transparent", "Solid Color", "Composite on Original"}},
      {"Blending", {"Add (Light)", "Solid (Occlude)"}},
      {"Antialiasing", {"Normal", "High (4x)", "Ultra (9x)"}},
  };
  for (const auto& p : popups) {
    SCOPED_TRACE(p.name);
    const HostParam& hp = host_.params[host_find_param(host_, p.name)];
    EXPECT_EQ(hp.items, p.items);
    // Checks the count against the expected list, where the table test checks it against the list
    // the host received.
    EXPECT_EQ(hp.def.u.pd.num_choices, static_cast<A_long>(p.items.size()));
  }
}

TEST_F(ParamsSetup, RequestsPanelEventsOnlyWhenTheHostOffersRegisterUi) {
  ASSERT_EQ(host_params_setup(host_), PF_Err_NONE);
  ASSERT_EQ(host_.registered_ui.size(), 1u);
  PF_CustomUIInfo expected;
  // memcmp also looks at padding bytes and unnamed fields, so everything is zeroed before the one
  // expected field is set. The request must therefore carry the effect events and nothing else.
  std::memset(&expected, 0, sizeof expected);
  expected.events = PF_CustomEFlag_EFFECT;
  EXPECT_EQ(std::memcmp(&host_.registered_ui[0], &expected, sizeof expected), 0);

  // Its result does not matter.
  host_fail(host_, HostCallback::register_ui, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host_params_setup(host_), PF_Err_NONE);
  EXPECT_EQ(host_.num_params, 77);

  host_remove(host_, HostCallback::register_ui);
  // Read after the callback is removed and before the next setup, so an equal count afterwards
  // proves that no further call was made.
  const int calls = host_callback(host_, HostCallback::register_ui).calls;
  // Cleared so that the 77 below must come from this run and not from the earlier ones.
  host_.num_params = 0;
  EXPECT_EQ(host_params_setup(host_), PF_Err_NONE);
  EXPECT_EQ(host_.num_params, 77);
  // The third setup on the same session still ends with 77 entries, so repeated runs do not pile
  // up parameters.
  EXPECT_EQ(host_.params.size(), 77u);
  EXPECT_EQ(host_callback(host_, HostCallback::register_ui).calls, calls);
}

TEST_F(ParamsSetup, TheFirstRefusedAddEndsRegistrationWithItsError) {
  const struct {
    // The cases cover the first add, the second, one in the middle and, with 75, the last of the
    // 76.
    int succeed_first;  // adds the host accepts before refusing
    // Different codes, among them the plain number 1234, show that the host's own error comes back
    // and not a fixed one.
    PF_Err error;
  } cases[] = {{0, PF_Err_OUT_OF_MEMORY}, {1, PF_Err_BAD_CALLBACK_PARAM}, {37, 1234}, {75, PF_Err_OUT_OF_MEMORY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.succeed_first);
    // A session of its own, so that the call counts start at zero and an earlier case's refusal
    // does not linger.
    HostSession host;
    std::string error;
    ASSERT_TRUE(host_load(host, VL_MODULE_PATH, error)) << error;
    host_fail(host, HostCallback::add_param, c.error, c.succeed_first);
    EXPECT_EQ(host_params_setup(host), c.error);
    // The parameter count is reported in full even when registration stops early.
    EXPECT_EQ(host.num_params, 77);
    // The refused call counts as well, and no add may follow it: with 37 accepted there are 38
    // calls.
    EXPECT_EQ(host_callback(host, HostCallback::add_param).calls, c.succeed_first + 1);
    // The accepted adds plus the layer at position 0; the refused parameter is not stored. With 0
    // accepted only the layer is there.
    EXPECT_EQ(host.params.size(), static_cast<size_t>(c.succeed_first + 1));
    // The custom UI request comes after the last add, so a refused add means that it is never
    // made.
    EXPECT_EQ(host_callback(host, HostCallback::register_ui).calls, 0);
    EXPECT_TRUE(host.registered_ui.empty());
  }
}

TEST_F(ParamsSetup, AHostWithoutAddParamGetsAnErrorNotACrash) {
  host_remove(host_, HostCallback::add_param);
  // The missing callback has its own error code, distinct from whatever a refusing host would
  // return.
  EXPECT_EQ(host_params_setup(host_), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(host_.num_params, 77);
  // Without parameters no panel events are requested either, although this host still offers
  // register_ui.
  EXPECT_TRUE(host_.registered_ui.empty());
}
