/*
 * Reads JSON documents into a settings record, a frame record or a render block, and writes the
 * block back as JSON. A settings or frame document is walked key by key: a chain of name
 * comparisons hands each value to a typed reader, which stores it directly and on failure leaves a
 * message in err. The first failure ends the walk, so the target may be partly changed when false
 * comes back. The block goes through one field visitor in both directions, which keeps the names
 * written and the names expected the same.
 */
#include "settings_json.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "render_block_fields.h"

namespace {

// --- reading values ---------------------------------------------------------------------

std::string got(const json::Value& v) { return std::string(", got ") + json::type_name(v); }

bool read_double(const json::Value& v, const std::string& key, double& out, std::string& err) {
  if (json::read_real(v, out)) return true;
  if (v.is_string()) {
    err = "key \"" + key + "\": expected a number or \"nan\", \"inf\", \"-inf\", got the string " + v.dump();
    return false;
  }
  err = "key \"" + key + "\": expected a number" + got(v);
  return false;
}

bool read_float(const json::Value& v, const std::string& key, float& out, std::string& err) {
  double d;
  if (!read_double(v, key, d, err)) return false;
  out = static_cast<float>(d);  // beyond float range becomes an infinity, as from the host
  return true;
}

// Works on the double value, so 3.0 is taken as 3 while 2.5 is refused because its floor is 2. The
// range is checked before the cast, since converting a double outside int's range is undefined
// behaviour in C++.
bool read_int(const json::Value& v, const std::string& key, int& out, std::string& err) {
  const double d = v.is_number() ? v.get<double>() : 0.0;
  if (!v.is_number() || std::floor(d) != d || d < INT_MIN || d > INT_MAX) {
    err = "key \"" + key + "\": expected a whole number from " + std::to_string(INT_MIN) + " to " +
          std::to_string(INT_MAX) + (v.is_number() ? ", got " + json::number_text(v) : got(v));
    return false;
  }
  out = static_cast<int>(d);
  return true;
}

bool read_bool(const json::Value& v, const std::string& key, bool& out, std::string& err) {
  if (!v.is_boolean()) {
    err = "key \"" + key + "\": expected true or false" + got(v);
    return false;
  }
  out = v.get<bool>();
  return true;
}

bool read_array(const json::Value& v, const std::string& key, size_t n, std::string& err) {
  if (!v.is_array() || v.size() != n) {
    err = "key \"" + key + "\": expected an array of " + std::to_string(n) + " numbers" +
          (v.is_array() ? ", got " + std::to_string(v.size()) + " items" : got(v));
    return false;
  }
  return true;
}

bool read_rgb(const json::Value& v, const std::string& key, Rgb& out, std::string& err) {
  if (!read_array(v, key, 3, err)) return false;
  // The && chain stops at the first bad component with the earlier ones already stored: [1, true,
  // 3] sets r to 1, leaves g and b as they were, and err names key[1].
  return read_float(v[0], key + "[0]", out.r, err) && read_float(v[1], key + "[1]", out.g, err) &&
         read_float(v[2], key + "[2]", out.b, err);
}

bool read_rect(const json::Value& v, const std::string& key, IntRect& out, std::string& err) {
  if (!read_array(v, key, 4, err)) return false;
  return read_int(v[0], key + "[0]", out.left, err) && read_int(v[1], key + "[1]", out.top, err) &&
         read_int(v[2], key + "[2]", out.right, err) && read_int(v[3], key + "[3]", out.bottom, err);
}

bool read_object(const json::Value& v, const std::string& what, std::string& err) {
  if (!v.is_object()) {
    err = what + ": expected a JSON object" + got(v);
    return false;
  }
  return true;
}

// The macros turn the entries of settings_fields.h into comparisons with the field's own name, so
// a setting added to that list becomes a key here too. The lo and hi arguments are not used: a
// value outside them is stored as given.
bool read_setting(const std::string& key, const json::Value& v, Settings& s, std::string& err) {
#define VL_SETTING_INT(name, def, lo, hi) \
  if (key == #name) return read_int(v, key, s.name, err);
#define VL_SETTING_SEED(name, def) \
  if (key == #name) return read_int(v, key, s.name, err);
#define VL_SETTING_BOOL(name, def) \
  if (key == #name) return read_bool(v, key, s.name, err);
#define VL_SETTING_FLOAT(name, def, bad, lo, hi) \
  if (key == #name) return read_float(v, key, s.name, err);
#define VL_SETTING_ANGLE(name, def, bad) \
  if (key == #name) return read_float(v, key, s.name, err);
#define VL_SETTING_RGB(name, def_r, def_g, def_b, bad, lo, hi) \
  if (key == #name) return read_rgb(v, key, s.name, err);
#include "settings_fields.h"
  if (key == "result_rect") return read_rect(v, key, s.result_rect, err);
  if (key == "source_rect") return read_rect(v, key, s.source_rect, err);
  if (key == "needs_source") return read_bool(v, key, s.needs_source, err);
  err = "unknown key \"" + key + "\" (keys are the Settings field names)";
  return false;
}

}  // namespace

bool read_settings_json(const json::Value& doc, Settings& s, std::string& err) {
  if (!read_object(doc, "settings", err)) return false;
  for (const auto& [key, v] : doc.items()) {
    if (!read_setting(key, v, s, err)) return false;
  }
  return true;
}

namespace {

bool read_vec3(const json::Value& v, const std::string& key, double (&out)[3], std::string& err) {
  if (!read_array(v, key, 3, err)) return false;
  for (int i = 0; i < 3; ++i) {
    if (!read_double(v[i], key + "[" + std::to_string(i) + "]", out[i], err)) return false;
  }
  return true;
}

// All five members are required, while the frame's own keys may be left out. Unknown names are
// looked for before missing ones, so a camera with "zom" in place of "zoom" is reported for the
// unknown name. The reads at the end rely on both loops having passed.
bool read_camera(const json::Value& v, const std::string& key, CameraPose& c, std::string& err) {
  if (!read_object(v, "key \"" + key + "\"", err)) return false;
  const char* names[] = {"pos", "ax", "ay", "az", "zoom"};
  for (const auto& [name, value] : v.items()) {
    if (std::find(std::begin(names), std::end(names), name) == std::end(names)) {
      err = "unknown key \"" + key + "." + name + "\" (a camera has pos, ax, ay, az and zoom)";
      return false;
    }
  }
  for (const char* n : names) {
    if (!v.contains(n)) {
      err = "key \"" + key + "\": missing key \"" + n + "\" (a camera has pos, ax, ay, az and zoom)";
      return false;
    }
  }
  return read_vec3(v["pos"], key + ".pos", c.pos, err) && read_vec3(v["ax"], key + ".ax", c.ax, err) &&
         read_vec3(v["ay"], key + ".ay", c.ay, err) && read_vec3(v["az"], key + ".az", c.az, err) &&
         read_double(v["zoom"], key + ".zoom", c.zoom, err);
}

bool read_frame_key(const std::string& key, const json::Value& v, FrameInput& f, std::string& err) {
  if (key == "out_w") return read_int(v, key, f.out_w, err);
  if (key == "out_h") return read_int(v, key, f.out_h, err);
  if (key == "out_x0") return read_int(v, key, f.out_x0, err);
  if (key == "out_y0") return read_int(v, key, f.out_y0, err);
  if (key == "ds_x") return read_double(v, key, f.ds_x, err);
  if (key == "ds_y") return read_double(v, key, f.ds_y, err);
  if (key == "layer_w") return read_double(v, key, f.layer_w, err);
  if (key == "layer_h") return read_double(v, key, f.layer_h, err);
  if (key == "time") return read_double(v, key, f.time, err);
  if (key == "frame_duration") return read_double(v, key, f.frame_duration, err);
  if (key == "shutter_angle") return read_double(v, key, f.shutter_angle, err);
  if (key == "shutter_phase") return read_double(v, key, f.shutter_phase, err);
  if (key == "cam0") return read_camera(v, key, f.cam0, err);
  if (key == "cam1") return read_camera(v, key, f.cam1, err);
  if (key == "low_quality") return read_bool(v, key, f.low_quality, err);
  if (key == "camera_dof") return read_bool(v, key, f.camera_dof, err);
  if (key == "camera_focus") return read_double(v, key, f.camera_focus, err);
  if (key == "camera_aperture") return read_double(v, key, f.camera_aperture, err);
  if (key == "camera_blur") return read_double(v, key, f.camera_blur, err);
  err = "unknown key \"" + key + "\" (see vireloom inspect --help for the frame keys)";
  return false;
}

}  // namespace

bool read_frame_json(const json::Value& doc, FrameInput& f, std::string& err) {
  if (!read_object(doc, "frame", err)) return false;
  for (const auto& [key, v] : doc.items()) {
    if (!read_frame_key(key, v, f, err)) return false;
  }
  // Without a layer size the output covers the whole layer.
  auto ratio = [](double ds) { return ds > 0.0 && std::isfinite(ds) ? ds : 1.0; };
  // Done after the loop because it needs the final out_w and ds_x, whatever order the keys came
  // in. With out_w 960 and ds_x 2 the layer is 1920 wide; with ds_x zero, negative, infinite or
  // NaN the ratio is 1 and it is 960. A layer_w that f held before the call is replaced as well.
  if (!doc.contains("layer_w")) f.layer_w = f.out_w * ratio(f.ds_x);
  if (!doc.contains("layer_h")) f.layer_h = f.out_h * ratio(f.ds_y);
  return true;
}

// --- the block as JSON ------------------------------------------------------------------

namespace {

// The field's type picks the overload. The scalar ones stand before the array template because
// built-in types are looked up where the template is defined; moved below it, arrays of them would
// not compile. An array of arrays recurses into the template.
json::Value field_json(int v) { return v; }
json::Value field_json(unsigned int v) { return v; }
json::Value field_json(float v) { return json::real(v); }

template <typename T, size_t N>
json::Value field_json(const T (&a)[N]) {
  json::Value out = json::Value::array();
  for (const auto& x : a) out.push_back(field_json(x));
  return out;
}

json::Value field_json(const ZR_Camera& c) {
  json::Value out = json::Value::object();
  for_each_camera_field(c, [&](const char* name, const auto& field) { out[name] = field_json(field); });
  return out;
}

bool field_from_json(const json::Value& v, int& out) {
  if (!v.is_number_integer()) return false;
  out = v.get<int>();
  // The value was narrowed first and is now compared with the wide one: 3000000000 has become a
  // different int and is refused, though out is already written. A number in the form 3.0 fails
  // the type test above, which is stricter than read_int.
  return v.get<long long>() == out;
}

bool field_from_json(const json::Value& v, unsigned int& out) {
  // A whole number that is not negative can be held as unsigned, as the parser does, or as signed
  // when code put an int in; both are taken. 4294967296 narrows to 0, differs from the wide value
  // and is refused below.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<long long>() >= 0)) return false;
  out = v.get<unsigned int>();
  return v.get<unsigned long long>() == out;
}

bool field_from_json(const json::Value& v, float& out) {
  double d;
  if (!json::read_real(v, d)) return false;
  out = static_cast<float>(d);
  return true;
}

template <typename T, size_t N>
bool field_from_json(const json::Value& v, T (&a)[N]) {
  if (!v.is_array() || v.size() != N) return false;
  for (size_t i = 0; i < N; ++i) {
    if (!field_from_json(v[i], a[i])) return false;
  }
  return true;
}

bool field_from_json(const json::Value& v, ZR_Camera& c) {
  if (!v.is_object()) return false;
  bool ok = true;
  size_t fields = 0;
  // The visitor cannot be left early, so ok carries the first failure and && keeps later fields
  // from being read. Once each field was found, an equal count means that the object has no other
  // key.
  for_each_camera_field(c, [&](const char* name, auto& field) {
    ++fields;
    ok = ok && v.contains(name) && field_from_json(v[name], field);
  });
  return ok && v.size() == fields;
}

}  // namespace

json::Value block_json(const ZR_Params& p) {
  json::Value out = json::Value::object();
  for_each_block_field(p, [&](const char* name, const auto& field) { out[name] = field_json(field); });
  return out;
}

bool block_from_json(const json::Value& doc, ZR_Params& p, std::string& err) {
  if (!read_object(doc, "block", err)) return false;
  // Clears the whole object first, so bytes that belong to no visited field, padding included, are
  // zero and not left from before.
  std::memset(&p, 0, sizeof p);
  // From here on err doubles as the success flag, so it must be empty on entry: text left from an
  // earlier call would skip the reading and return false. The first field that fails sets it and
  // the rest are passed over.
  size_t fields = 0;
  for_each_block_field(p, [&](const char* name, auto& field) {
    ++fields;
    if (err.empty() && !(doc.contains(name) && field_from_json(doc[name], field)))
      err = std::string("block field \"") + name + "\" is missing or not of its type";
  });
  if (err.empty() && doc.size() != fields) err = "the block has keys that are not its fields";
  return err.empty();
}
