#include "params_setup.h"

#include <cstring>
#include <string>

#include "effect_glyphs.h"
#include "header_layout.h"
#include "param_table.h"

namespace {

// The custom header row's size in the panel.
constexpr A_short kHeaderControlWidth = kHeaderWidth;
constexpr A_short kHeaderControlHeight = kHeaderHeight;

constexpr PF_ParamType host_type(SettingKind kind) {
  switch (kind) {
    case SettingKind::popup: return PF_Param_POPUP;
    case SettingKind::whole:
    case SettingKind::seed: return PF_Param_SLIDER;
    case SettingKind::checkbox: return PF_Param_CHECKBOX;
    case SettingKind::number: return PF_Param_FLOAT_SLIDER;
    case SettingKind::angle: return PF_Param_ANGLE;
    case SettingKind::color: return PF_Param_COLOR;
  }
  return PF_Param_LAYER;
}

constexpr PF_ParamType host_type(const ParamEntry& p) {
  switch (p.kind) {
    case ParamKind::header: return PF_Param_NO_DATA;
    case ParamKind::group_start: return PF_Param_GROUP_START;
    case ParamKind::group_end: return PF_Param_GROUP_END;
    case ParamKind::value: return host_type(p.setting->kind);
    case ParamKind::input: break;
  }
  return PF_Param_LAYER;
}

constexpr PF_ParamFlags host_flags(unsigned flags) {
  PF_ParamFlags f = 0;
  if (flags & kParamSupervised) f |= PF_ParamFlag_SUPERVISE;
  if (flags & kParamCollapsed) f |= PF_ParamFlag_START_COLLAPSED;
  return f;
}

// A colour's 8-bit default, opaque.
constexpr PF_Pixel default_pixel(const SettingRow& s) {
  return PF_Pixel{255, static_cast<A_u_char>(default_byte(s.default_color.r)),
                  static_cast<A_u_char>(default_byte(s.default_color.g)),
                  static_cast<A_u_char>(default_byte(s.default_color.b))};
}

constexpr int name_length(const char* s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

// The host keeps at most PF_MAX_EFFECT_PARAM_NAME_LEN bytes of a name.
constexpr bool names_fit() {
  for (int i = PARAM_FIRST; i < PARAM_COUNT; ++i) {
    if (name_length(param_table[i].name) > PF_MAX_EFFECT_PARAM_NAME_LEN) return false;
  }
  return true;
}
static_assert(names_fit());

// The 8-bit colour defaults as registered: 0.85, 1, 0.88 of full scale and so on, rounded.
static_assert(default_pixel(*param_table[PARAM_HEAD_COLOR].setting).red == 217 &&
              default_pixel(*param_table[PARAM_HEAD_COLOR].setting).blue == 224 &&
              default_pixel(*param_table[PARAM_TRAIL_COLOR].setting).red == 38 &&
              default_pixel(*param_table[PARAM_TRAIL_COLOR].setting).blue == 89 &&
              default_pixel(*param_table[PARAM_TAIL_COLOR].setting).green == 77 &&
              default_pixel(*param_table[PARAM_TAIL_COLOR].setting).blue == 15);

// "First|Second|...": the host copies it during add_param, so it only has to outlive that call.
std::string join_items(const SettingRow& s) {
  std::string joined;
  for (int i = 0; i < s.item_count; ++i) {
    if (i) joined += '|';
    joined += s.items[i];
  }
  return joined;
}

// A value's part of its definition, from its setting: only what its type uses.
void value_def(const SettingRow& s, PF_ParamDef& def, std::string& items) {
  switch (s.kind) {
    case SettingKind::popup:
      items = join_items(s);
      def.u.pd.num_choices = s.item_count;
      // The host counts items from 1.
      def.u.pd.value = def.u.pd.dephault = static_cast<A_long>(s.default_value) + 1;
      def.u.pd.names = items.c_str();
      break;
    case SettingKind::number:
      def.u.fs_d.valid_min = s.valid_min;
      def.u.fs_d.valid_max = s.valid_max;
      def.u.fs_d.slider_min = s.slider_min;
      def.u.fs_d.slider_max = s.slider_max;
      def.u.fs_d.value = s.default_value;
      def.u.fs_d.dephault = s.default_value;
      def.u.fs_d.precision = static_cast<A_short>(s.precision);
      def.u.fs_d.display_flags = s.percent ? PF_ValueDisplayFlag_PERCENT : 0;
      def.u.fs_d.fs_flags = 0;
      def.u.fs_d.curve_tolerance = 0.05f;
      break;
    case SettingKind::whole:
    case SettingKind::seed:
      def.u.sd.valid_min = static_cast<A_long>(s.valid_min);
      def.u.sd.valid_max = static_cast<A_long>(s.valid_max);
      def.u.sd.slider_min = static_cast<A_long>(s.slider_min);
      def.u.sd.slider_max = static_cast<A_long>(s.slider_max);
      def.u.sd.value = def.u.sd.dephault = static_cast<A_long>(s.default_value);
      break;
    case SettingKind::checkbox:
      def.u.bd.value = def.u.bd.dephault = static_cast<A_long>(s.default_value);
      def.u.bd.label = s.label;
      break;
    case SettingKind::color:
      def.u.cd.value = def.u.cd.dephault = default_pixel(s);
      break;
    case SettingKind::angle:  // always starts at 0 degrees
      break;
  }
}

// The definition of one parameter: zero-filled, then only what its type uses. `items` keeps a
// popup's joined string alive for the add_param call.
void make_def(const ParamEntry& p, PF_ParamDef& def, std::string& items) {
  std::memset(&def, 0, sizeof def);
  def.param_type = host_type(p);
  def.uu.id = p.id;
  std::strncpy(def.name, p.name, sizeof def.name - 1);
  def.flags = host_flags(p.flags);
  if (p.disabled) def.ui_flags |= PF_PUI_DISABLED;
  if (p.kind == ParamKind::header) {
    def.ui_flags |= PF_PUI_CONTROL;
    def.ui_width = kHeaderControlWidth;
    def.ui_height = kHeaderControlHeight;
  }
  // Group starts and ends carry only their name.
  if (p.setting) value_def(*p.setting, def, items);
}

}  // namespace

PF_Err params_setup(PF_InData* in_data, PF_OutData* out_data) {
  if (!in_data || !out_data) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  PF_Err err = PF_Err_NONE;
  // A host without add_param cannot take any parameter: that is the first add refused.
  if (!in_data->inter.add_param) err = PF_Err_INVALID_CALLBACK;
  // The Character Set popup lists the sets of the glyphs the effect draws with: the built-in
  // ones, then those of a pack the host offers, so a pack's set is chosen like any other.
  const std::shared_ptr<const GlyphPack> pack = effect_glyph_pack(in_data);
  const GlyphSet& glyphs = effect_glyph_set(pack);
  for (int i = PARAM_FIRST; i < PARAM_COUNT && err == PF_Err_NONE; ++i) {
    PF_ParamDef def;
    std::string items;
    make_def(param_table[i], def, items);
    if (i == PARAM_CHARSET && glyphs.charset_count > ZR_CHARSET_COUNT) {
      for (int k = ZR_CHARSET_COUNT; k < glyphs.charset_count; ++k) (items += '|') += glyphs.names[k];
      def.u.pd.num_choices = glyphs.charset_count;
      def.u.pd.names = items.c_str();
    }
    err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
  }
  out_data->num_params = PARAM_COUNT;
  if (err != PF_Err_NONE) return err;
  if (in_data->inter.register_ui) {
    PF_CustomUIInfo ui;
    std::memset(&ui, 0, sizeof ui);
    ui.events = PF_CustomEFlag_EFFECT;  // the header row only; nothing in the comp or layer windows
    in_data->inter.register_ui(in_data->effect_ref, &ui);  // the effect works without custom UI events
  }
  return PF_Err_NONE;
}
