// The parameter list: registration through add_param, values and keyframes, checkout and
// check-in, the UI flag updates, and setting values by name.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "host_internal.h"
#include "keyframe_order.h"
#include "value_text.h"

namespace {

// Position 0, the input layer, passes this test; a function that must keep it out, such as
// host_update_param_ui, also tests for index < 1.
bool valid_index(const HostSession& host, PF_ParamIndex index) {
  return index >= 0 && static_cast<size_t>(index) < host.params.size();
}

// Integer fields of a definition from a number that may be anything (damaged values included).
A_long to_long(double v) {
  // NaN has to go before the range tests: each comparison with it is false, so it would reach the
  // cast, which is undefined for it. Infinities become 0 as well, not a limit.
  if (!std::isfinite(v)) return 0;
  v = std::round(v);
  // Clamping comes before the cast because converting a double outside the range of A_long is
  // undefined behaviour.
  if (v <= std::numeric_limits<A_long>::min()) return std::numeric_limits<A_long>::min();
  if (v >= std::numeric_limits<A_long>::max()) return std::numeric_limits<A_long>::max();
  return static_cast<A_long>(v);
}

// Maps 0 to 1 onto 0 to 255, rounding to nearest: 0.5 gives 127.5 and so 128. Values above 1
// saturate at 255 instead of wrapping round.
A_u_char to_byte(float c) {
  if (!(c > 0)) return 0;  // NaN included
  return c >= 1 ? 255 : static_cast<A_u_char>(std::lround(c * 255.0f));
}

// The first member is alpha, not red. A byte survives the trip through here and to_byte: 64
// becomes about 0.251, which rounds back to 64.
PF_PixelFloat from_pixel(const PF_Pixel& p) {
  return PF_PixelFloat{p.alpha / 255.0f, p.red / 255.0f, p.green / 255.0f, p.blue / 255.0f};
}

// The value a definition carries as registered.
ParamValue value_of_def(const PF_ParamDef& d) {
  ParamValue v;
  switch (d.param_type) {
    case PF_Param_POPUP:
      v.number = d.u.pd.value;
      break;
    case PF_Param_CHECKBOX:
      v.number = d.u.bd.value;
      break;
    case PF_Param_SLIDER:
      v.number = d.u.sd.value;
      break;
    case PF_Param_FLOAT_SLIDER:
      v.number = d.u.fs_d.value;
      break;
    case PF_Param_ANGLE:
      // An angle is held in 1/65536 of a degree: 5898240 reads as 90.0. host_param_at multiplies
      // by the same factor on the way out.
      v.number = d.u.ad.value / 65536.0;
      break;
    case PF_Param_COLOR:
      v.color = from_pixel(d.u.cd.value);
      break;
    // A layer or another type without a case here keeps what a fresh ParamValue holds.
    default:
      break;
  }
  return v;
}

// Cuts at each bar and keeps empty pieces, so positions match the popup's item numbers: "A||B"
// gives three items, "A|" two, and an empty string one empty item.
std::vector<std::string> split_items(const std::string& names) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t bar = names.find('|', start);
    // For the last piece bar is npos, so the count is larger than what remains and substr stops at
    // the end of the string.
    items.push_back(names.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return items;
}

// An item number or an on/off state can't be blended: halfway between items 1 and 4 lies 2.5,
// which is no item.
bool holds_between_keys(PF_ParamType type) { return type == PF_Param_POPUP || type == PF_Param_CHECKBOX; }

// The length is bounded by the field, so a name that fills it without a terminator is not read
// past its end.
std::string name_of(const HostParam& p) { return std::string(p.def.name, strnlen(p.def.name, sizeof p.def.name)); }

ValueKind kind_of(PF_ParamType type) {
  switch (type) {
    case PF_Param_POPUP: return ValueKind::popup;
    case PF_Param_CHECKBOX: return ValueKind::checkbox;
    case PF_Param_SLIDER: return ValueKind::whole;
    case PF_Param_FLOAT_SLIDER: return ValueKind::number;
    case PF_Param_ANGLE: return ValueKind::angle;
    case PF_Param_COLOR: return ValueKind::color;
    default: return ValueKind::none;
  }
}

// A registered parameter as the Name=Value language sees it.
ValueRule value_rule(const HostParam& p) {
  ValueRule v;
  v.name = name_of(p);
  v.kind = kind_of(p.def.param_type);
  v.items = p.items;
  // Only the two slider types carry limits, and they come from the valid range. The other types
  // keep the limits a fresh ValueRule has.
  if (p.def.param_type == PF_Param_SLIDER) {
    v.min = p.def.u.sd.valid_min;
    v.max = p.def.u.sd.valid_max;
  } else if (p.def.param_type == PF_Param_FLOAT_SLIDER) {
    v.min = p.def.u.fs_d.valid_min;
    v.max = p.def.u.fs_d.valid_max;
    v.percent = (p.def.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
  }
  return v;
}

// Builds one rule per parameter in the same order, so the position find_parameter returns can
// index host.params directly.
std::vector<ValueRule> value_rules(const HostSession& host) {
  std::vector<ValueRule> rules;
  for (const HostParam& p : host.params) rules.push_back(value_rule(p));
  // This needs at least one parameter; host_resolve_param answers for an empty list before it
  // calls here.
  rules[0].name.clear();  // the input layer is not the user's to set
  return rules;
}

// The host keeps a popup as its 1-based item; the language counts items from 0.
TextValue text_value(const HostParam& p, const ParamValue& v) {
  TextValue t;
  t.number = p.def.param_type == PF_Param_POPUP ? v.number - 1 : v.number;
  // Alpha has no place in a TextValue, so it is dropped here and param_value puts 1.0 back.
  t.color[0] = v.color.red;
  t.color[1] = v.color.green;
  t.color[2] = v.color.blue;
  return t;
}

// The way back from text_value: the language's item 0 becomes the host's item 1. Only a colour
// parameter takes over the three channels.
ParamValue param_value(const HostParam& p, const TextValue& t) {
  ParamValue v;
  v.number = p.def.param_type == PF_Param_POPUP ? t.number + 1 : t.number;
  if (p.def.param_type == PF_Param_COLOR) v.color = PF_PixelFloat{1.0f, t.color[0], t.color[1], t.color[2]};
  return v;
}

// The pointer leads into host.params, so it must not be kept across a registration, which can move
// the vector's elements.
HostParam* find(HostSession& host, const std::string& name, std::string& error) {
  const int index = host_resolve_param(host, name, error);
  return index < 0 ? nullptr : &host.params[index];
}

// Whether v is a value the host's panel would let a user give p.
bool check_value(const HostParam& p, const ParamValue& v, std::string& error) {
  return check_value(value_rule(p), text_value(p, v), error);
}

bool set_checked(HostParam& p, const ParamValue& v, std::string& error) {
  // A refused value leaves both the old value and the keyframes in place.
  if (!check_value(p, v, error)) return false;
  p.value = v;
  // host_value_at prefers keyframes to the plain value, so any left here would hide the new one.
  p.keyframes.clear();
  return true;
}

}  // namespace

// value_rules takes the entry at position 0 to be this one and hides its name from lookups.
HostParam input_layer_param() {
  HostParam layer;
  layer.def.param_type = PF_Param_LAYER;
  return layer;
}

// ---- Interaction callbacks ----------------------------------------------------------------------

PF_Err host_add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  try {
    std::lock_guard<std::mutex> guard(host->lock);
    // The switch is asked before the arguments are looked at, so a failure set by a test comes
    // back even for a call with bad arguments.
    const PF_Err err = host->callbacks[HostCallback::add_param].call();
    if (err != PF_Err_NONE) return err;
    if (!def || index != -1) return PF_Err_BAD_CALLBACK_PARAM;  // this host only appends
    HostParam p;
    p.def = *def;
    // A name that fills the whole field loses its last character to the terminator.
    p.def.name[sizeof p.def.name - 1] = '\0';
    if (def->param_type == PF_Param_POPUP && def->u.pd.names) {
      // The text is copied because the effect's pointer is not kept. host_param_at later points
      // the outgoing definition at this copy.
      p.text = def->u.pd.names;
      p.items = split_items(p.text);
    } else if (def->param_type == PF_Param_CHECKBOX && def->u.bd.label) {
      p.text = def->u.bd.label;
    }
    // The definition keeps no pointer into the effect's memory.
    if (def->param_type == PF_Param_POPUP) p.def.u.pd.names = nullptr;
    if (def->param_type == PF_Param_CHECKBOX) p.def.u.bd.label = nullptr;
    // The registered value is taken as it stands; check_value is not applied to it.
    p.value = value_of_def(*def);
    host->params.push_back(std::move(p));
    return PF_Err_NONE;
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

PF_Err host_checkout_param(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long, A_u_long time_scale,
                           PF_ParamDef* param) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  try {
    std::lock_guard<std::mutex> guard(host->lock);
    const PF_Err err = host->callbacks[HostCallback::checkout_param].call();
    if (err != PF_Err_NONE) return err;
    if (!param || !valid_index(*host, index)) return PF_Err_BAD_CALLBACK_PARAM;
    // Time arrives as a count of units: 50 at a scale of 25 is 2.0 seconds. A scale of 0 counts as
    // 1, which avoids a division by zero.
    const double seconds = static_cast<double>(what_time) / (time_scale ? time_scale : 1);
    *param = host_param_at(*host, index, seconds);
    // The checkout is keyed by the address of the caller's definition, which must therefore be the
    // one passed to check-in. The colour is stored beside it because the definition holds only
    // bytes: a red of 0.25 goes out as 64, about 0.251. A second checkout into the same address
    // replaces the first entry, so one check-in ends both.
    host->checked_out[param] = Checkout{index, host_value_at(*host, index, seconds).color};
    return PF_Err_NONE;
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

PF_Err host_checkin_param(PF_ProgPtr effect_ref, PF_ParamDef* param) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  // The answer is held until the entry is erased. For an address with no open checkout, the
  // bad-parameter error takes precedence over it.
  const PF_Err err = host->callbacks[HostCallback::checkin_param].call();
  // A failing check-in still ends the checkout: the effect has done its part.
  if (host->checked_out.erase(param) == 0) return PF_Err_BAD_CALLBACK_PARAM;
  return err;
}

PF_Err host_register_ui(PF_ProgPtr effect_ref, PF_CustomUIInfo* info) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  try {
    std::lock_guard<std::mutex> guard(host->lock);
    const PF_Err err = host->callbacks[HostCallback::register_ui].call();
    if (err != PF_Err_NONE) return err;
    if (!info) return PF_Err_BAD_CALLBACK_PARAM;
    // Each registration is appended as a copy, so repeated calls all stay visible in order.
    host->registered_ui.push_back(*info);
    return PF_Err_NONE;
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

PF_Err host_abort(PF_ProgPtr effect_ref) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  // The frame is null for a command that belongs to no frame; then only the session's interrupt
  // can stop the work.
  HostFrame* frame = call_of(effect_ref)->frame;
  std::lock_guard<std::mutex> guard(host->lock);
  const PF_Err err = host->callbacks[HostCallback::abort].call();
  // The check is recorded before the error return, so a failing abort callback still shows among
  // the frame's events.
  if (frame) frame->events.push_back(FrameEvent::abort_checked);
  if (err != PF_Err_NONE) return err;
  const bool stop = (host->render.interrupt && host->render.interrupt->load()) || (frame && frame->cancel.load());
  return stop ? PF_Interrupt_CANCEL : PF_Err_NONE;
}

// ---- Suite functions ----------------------------------------------------------------------------

PF_Err host_update_param_ui(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  try {
    std::lock_guard<std::mutex> guard(host->lock);
    const PF_Err err = host->callbacks[HostCallback::update_param_ui].call();
    // Bad arguments win over the switch's error, and they are not recorded as an update.
    if (!def || index < 1 || !valid_index(*host, index)) return PF_Err_BAD_CALLBACK_PARAM;
    // The attempt is logged with the whole definition even when the switch fails. Of that
    // definition only ui_flags ever reaches the parameter; its name, value and limits are ignored.
    host->ui_updates.push_back(ParamUiUpdate{index, *def});
    // A failed update leaves the control as it was.
    if (err == PF_Err_NONE) host->params[index].def.ui_flags = def->ui_flags;
    return err;
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

PF_Err host_float_color(PF_ProgPtr effect_ref, const PF_ParamDef* color_def, PF_PixelFloat* color) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  const PF_Err err = host->callbacks[HostCallback::float_color].call();
  if (err != PF_Err_NONE) return err;
  // The type is tested before the union is read, since u.cd means something only in a colour
  // definition.
  if (!color_def || !color || color_def->param_type != PF_Param_COLOR) return PF_Err_BAD_CALLBACK_PARAM;
  // The full-precision colour of the checkout behind this definition; for any other definition,
  // what its 8-bit value says.
  const auto it = host->checked_out.find(color_def);
  *color = it == host->checked_out.end() ? from_pixel(color_def->u.cd.value) : it->second.color;
  return PF_Err_NONE;
}

// ---- Values -------------------------------------------------------------------------------------

int host_find_param(const HostSession& host, const std::string& name) {
  // For callers that need only the position: the explanation is dropped and -1 stands for not
  // found.
  std::string error;
  return host_resolve_param(host, name, error);
}

int host_resolve_param(const HostSession& host, const std::string& name, std::string& error) {
  // value_rules writes to its first element, so an empty list has to be answered here.
  if (host.params.empty()) {
    error = "unknown parameter \"" + name + "\"";
    return -1;
  }
  return find_parameter(value_rules(host), name, error);
}

ParamValue host_value_at(const HostSession& host, int index, double seconds) {
  // at() throws for a bad index; callers that take an index from the effect test it with
  // valid_index first.
  const HostParam& p = host.params.at(index);
  const std::vector<Keyframe>& keys = p.keyframes;
  if (keys.empty()) return p.value;
  // Outside the keys the nearest end's value holds. These two tests also bound the search below: a
  // time that passes both lies strictly between the first and last key, so k stops at the last key
  // at the latest, and a single key never gets that far.
  if (seconds <= keys.front().seconds) return keys.front().value;
  if (seconds >= keys.back().seconds) return keys.back().value;
  // Starting at 1 makes sure keys[k - 1] exists. With keys at 0, 1 and 3 seconds and a time of 2,
  // k stops at 2, so a is the key at 1 and b the one at 3.
  size_t k = 1;
  while (keys[k].seconds < seconds) ++k;
  const Keyframe& a = keys[k - 1];
  const Keyframe& b = keys[k];
  if (holds_between_keys(p.def.param_type) || b.seconds == a.seconds) return a.value;
  // The fraction of the way from a to b: time 2 between keys at 1 and 3 gives 0.5, so numbers 10
  // and 20 mix to 15.
  const double t = (seconds - a.seconds) / (b.seconds - a.seconds);
  auto mix = [t](double x, double y) { return x + (y - x) * t; };
  ParamValue v;
  v.number = mix(a.value.number, b.value.number);
  v.color.alpha = static_cast<float>(mix(a.value.color.alpha, b.value.color.alpha));
  v.color.red = static_cast<float>(mix(a.value.color.red, b.value.color.red));
  v.color.green = static_cast<float>(mix(a.value.color.green, b.value.color.green));
  v.color.blue = static_cast<float>(mix(a.value.color.blue, b.value.color.blue));
  return v;
}

PF_ParamDef host_param_at(const HostSession& host, int index, double seconds) {
  const HostParam& p = host.params.at(index);
  const ParamValue v = host_value_at(host, index, seconds);
  // Starts from the registered definition, so limits and the current UI flags travel along; only
  // the value and the text pointers are replaced.
  PF_ParamDef d = p.def;
  switch (d.param_type) {
    case PF_Param_POPUP:
      d.u.pd.value = to_long(v.number);
      // The pointer leads into the host's own parameter, so the returned definition must not
      // outlive it.
      d.u.pd.names = p.text.c_str();
      break;
    case PF_Param_CHECKBOX:
      d.u.bd.value = to_long(v.number);
      d.u.bd.label = p.text.c_str();
      break;
    case PF_Param_SLIDER:
      // Between keyframes a whole-number slider can land on a fraction, which is rounded: 2.5 goes
      // out as 3.
      d.u.sd.value = to_long(v.number);
      break;
    case PF_Param_FLOAT_SLIDER:
      d.u.fs_d.value = v.number;
      break;
    case PF_Param_ANGLE:
      // 45.5 degrees goes out as 2981888. An angle too large for the field is clamped by to_long.
      d.u.ad.value = to_long(v.number * 65536.0);
      break;
    case PF_Param_COLOR:
      d.u.cd.value =
          PF_Pixel{to_byte(v.color.alpha), to_byte(v.color.red), to_byte(v.color.green), to_byte(v.color.blue)};
      break;
    default:
      break;
  }
  return d;
}

std::string host_param_range(const HostParam& p) { return range_text(value_rule(p)); }

bool host_set_value(HostSession& host, const std::string& name, double number, std::string& error) {
  HostParam* p = find(host, name, error);
  if (!p) return false;
  if (p->def.param_type == PF_Param_COLOR) {
    error = name + " is a colour, not a number";
    return false;
  }
  ParamValue v;
  // A popup's number is the host's 1-based item here, unlike in host_set_text, where param_value
  // adds the 1.
  v.number = number;
  return set_checked(*p, v, error);
}

bool host_set_color(HostSession& host, const std::string& name, const PF_PixelFloat& color, std::string& error) {
  HostParam* p = find(host, name, error);
  if (!p) return false;
  if (p->def.param_type != PF_Param_COLOR) {
    error = name + " is not a colour";
    return false;
  }
  ParamValue v;
  // The alpha given is stored as it is; the check sees only red, green and blue.
  v.color = color;
  return set_checked(*p, v, error);
}

bool host_set_popup_item(HostSession& host, const std::string& name, const std::string& item, std::string& error) {
  HostParam* p = find(host, name, error);
  if (!p) return false;
  if (p->def.param_type != PF_Param_POPUP) {
    error = name + " is not a popup";
    return false;
  }
  return host_set_text(host, name, item, error);
}

bool host_parse_text(const HostSession& host, const std::string& name, const std::string& text, ParamValue& value,
                     std::string& error) {
  const int index = host_resolve_param(host, name, error);
  return index >= 0 && host_parse_param_text(host, index, text, value, error);
}

bool host_parse_param_text(const HostSession& host, int index, const std::string& text, ParamValue& value,
                           std::string& error) {
  if (!valid_index(host, index)) {
    error = "no parameter " + std::to_string(index);
    return false;
  }
  const HostParam& p = host.params[index];
  TextValue v;
  // Parsing goes into a local, so the caller's value is untouched when the text is refused.
  if (!parse_value(value_rule(p), text, v, error)) return false;
  value = param_value(p, v);
  return true;
}

bool host_set_text(HostSession& host, const std::string& name, const std::string& text, std::string& error) {
  ParamValue v;
  if (!host_parse_text(host, name, text, v, error)) return false;
  // The second lookup can't return -1: host_parse_text has just resolved the same name against the
  // same list.
  HostParam& p = host.params[host_find_param(host, name)];
  p.value = v;
  p.keyframes.clear();
  return true;
}

bool host_set_assignment(HostSession& host, const std::string& assignment, std::string& error) {
  std::string name, text;
  return split_assignment(assignment, name, text, error) && host_set_text(host, name, text, error);
}

bool host_add_keyframe(HostSession& host, const std::string& name, double seconds, const ParamValue& value,
                       std::string& error) {
  HostParam* p = find(host, name, error);
  if (!p) return false;
  // A NaN time would break the ordering that the search below and host_value_at depend on.
  if (!std::isfinite(seconds)) {
    error = "a keyframe of " + name + " needs a finite time";
    return false;
  }
  if (!check_value(*p, value, error)) return false;
  // Finds the first key that is not earlier than the new one, so inserting there keeps the list
  // sorted. With keys at 0, 1 and 3, a key at 2 goes in before 3, and a key at 1 replaces the
  // existing one.
  auto at = std::lower_bound(p->keyframes.begin(), p->keyframes.end(), seconds,
                             [](const Keyframe& k, double t) { return k.seconds < t; });
  if (at != p->keyframes.end() && at->seconds == seconds) {
    at->value = value;
  } else {
    p->keyframes.insert(at, Keyframe{seconds, value});
  }
  return true;
}

bool host_add_keyframes(HostSession& host, int index, const std::vector<Keyframe>& keys, std::string& error) {
  if (!valid_index(host, index)) {
    error = "no parameter " + std::to_string(index);
    return false;
  }
  HostParam& p = host.params[index];
  const ValueRule rule = value_rule(p);
  // The whole batch is checked before the parameter changes, so one bad key leaves the existing
  // keyframes as they were.
  for (const Keyframe& k : keys) {
    if (!std::isfinite(k.seconds)) {
      error = "a keyframe of " + name_of(p) + " needs a finite time";
      return false;
    }
    if (!check_value(rule, text_value(p, k.value), error)) return false;
  }
  std::vector<Keyframe> all;
  all.reserve(p.keyframes.size() + keys.size());
  all.insert(all.end(), p.keyframes.begin(), p.keyframes.end());
  all.insert(all.end(), keys.begin(), keys.end());
  order_keyframes(all, [](auto& k) -> auto& { return k.seconds; });
  // The merged list replaces the old one only once it is complete and ordered, so an exception
  // while building it loses no keys.
  p.keyframes = std::move(all);
  return true;
}

// Skips check_value, so out-of-range and non-finite numbers can be stored. For the integer and
// byte fields, to_long and to_byte still bring them into range on checkout; a float slider passes
// them on unchanged.
void host_set_value_unchecked(HostSession& host, int index, const ParamValue& value) {
  HostParam& p = host.params.at(index);
  p.value = value;
  p.keyframes.clear();
}

bool host_param_enabled(const HostSession& host, int index) {
  // This reflects the flags as registered or as last changed by a successful host_update_param_ui.
  return (host.params.at(index).def.ui_flags & PF_PUI_DISABLED) == 0;
}
