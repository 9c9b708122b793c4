#include "studio_session.h"

#include <chrono>
#include <filesystem>
#include <cmath>
#include <cstring>

#include "effect_module.h"
#include "frame_output.h"
#include "param_values.h"
#include "param_json.h"
#include "png_io.h"
#include "render_plan.h"
#include "render_session.h"
#include "scene_file.h"
#include "shell_words.h"
#include "value_text.h"

namespace {

constexpr double kDefaultSeconds = 5;
// Preview frames go out as PNG, the one format that keeps transparency and every byte, deflated
// in bands on threads of their own: the encode was most of a frame's time (at 640x360 4 to 5 ms
// at libdeflate's fastest level on one thread, against a 1.3 ms render on 15 cores). In 8 bands
// it takes about 2 ms, for files some 8 % larger, which costs nothing on loopback. A fixed
// count, so a frame's bytes are the same on any machine. (JPEG would take a millisecond, but
// loses alpha and exactness.)
constexpr int kPreviewPngStrips = 8;

// The name is a fixed-size array that may be filled to its end without a terminator, so strnlen
// bounds the read.
std::string name_of(const HostParam& p) { return std::string(p.def.name, strnlen(p.def.name, sizeof p.def.name)); }

// Parameter types outside this list carry nothing to save or set, so presets, command lines and
// Settings strings skip them.
bool has_value(PF_ParamType t) {
  return t == PF_Param_POPUP || t == PF_Param_FLOAT_SLIDER || t == PF_Param_SLIDER || t == PF_Param_CHECKBOX ||
         t == PF_Param_COLOR || t == PF_Param_ANGLE;
}

int channel_255(float c) { return static_cast<int>(std::lround(std::min(std::max(c, 0.0f), 1.0f) * 255.0f)); }

// The effect reads a float slider in single precision, and its limits and defaults are floats.
bool single_precision(const HostParam& p) { return p.def.param_type == PF_Param_FLOAT_SLIDER; }

// A number as a document writes it: a float slider's value that is a float by the float's
// shortest text (1.4, not 1.399999976158142), which reads back as a double that is that same
// float to the effect; any other number exactly.
json::Value number_value(const HostParam& p, double number) {
  const float f = static_cast<float>(number);
  if (single_precision(p) && static_cast<double>(f) == number) return json::real(f);
  return json::real(number);
}

// A value as JSON: what a preset holds for it.
json::Value preset_value(const HostParam& p, const ParamValue& v) {
  switch (p.def.param_type) {
    case PF_Param_POPUP: {
      const long item = std::lround(v.number);
      if (item >= 1 && static_cast<size_t>(item) <= p.items.size()) return p.items[static_cast<size_t>(item - 1)];
      return json::real(v.number);
    }
    case PF_Param_CHECKBOX:
      return v.number != 0;
    case PF_Param_COLOR:
      return json::Value::array({channel_255(v.color.red), channel_255(v.color.green), channel_255(v.color.blue)});
    default:
      return number_value(p, v.number);
  }
}

// A keyframe's value as JSON: numbers exactly, since the host interpolates between keyframes in
// double precision.
json::Value keyframe_value(const HostParam& p, const ParamValue& v) {
  return single_precision(p) ? json::real(v.number) : preset_value(p, v);
}

json::Value keyframe_list(const HostParam& p) {
  json::Value keys = json::Value::array();
  for (const Keyframe& k : p.keyframes) keys.push_back(json::Value::array({json::real(k.seconds), keyframe_value(p, k.value)}));
  return keys;
}

// A value as --set writes it.
std::string value_text(const HostParam& p, const ParamValue& v) {
  switch (p.def.param_type) {
    case PF_Param_POPUP:
    case PF_Param_CHECKBOX: {
      const json::Value j = preset_value(p, v);
      return j.is_boolean() ? (j.get<bool>() ? "on" : "off") : j.is_string() ? j.get<std::string>() : json::number(v.number);
    }
    case PF_Param_COLOR:
      return std::to_string(channel_255(v.color.red)) + "," + std::to_string(channel_255(v.color.green)) + "," +
             std::to_string(channel_255(v.color.blue));
    default:
      return json::number_text(number_value(p, v.number));
  }
}

// Whether two values are the same to the effect.
bool same_value(const HostParam& p, const ParamValue& a, const ParamValue& b) {
  if (p.def.param_type == PF_Param_COLOR)
    return a.color.red == b.color.red && a.color.green == b.color.green && a.color.blue == b.color.blue;
  if (single_precision(p)) return static_cast<float>(a.number) == static_cast<float>(b.number);
  return a.number == b.number;
}

}  // namespace

StudioSession::~StudioSession() {
  {
    std::lock_guard<std::mutex> a(ahead_lock_);
    ahead_exit_ = true;
  }
  claim();  // stops a frame rendering ahead
  if (ahead_thread_.joinable()) ahead_thread_.join();
  if (gpu_) {
    host_gpu_setdown(*host_, *gpu_);
    host_gpu_close(*gpu_);
  }
}

bool StudioSession::open(const StudioSetup& setup, std::string& error) {
  RenderInputs in;
  if (!plan_render(setup.render, false, plan_, error) || !load_inputs(plan_, in, error)) return false;
  rate_text_ = setup.render.fps.empty() ? "24" : setup.render.fps;
  width_ = in.width;
  height_ = in.height;
  inputs_ = in;
  if (in.glyphs.pack) {
    pack_ = in.glyphs.pack;
    pack_path_ = plan_.glyphs;
    ++pack_version_;
  }
  if (!load_effect(plan_, in, *host_, error)) {
    if (error.empty()) error = "cannot start the effect module";
    return false;
  }
  registered_.assign(host_->params.begin(), host_->params.end());
  // The host's settings of vireloom render, so frame n here is its frame n.
  if (!set_up_session(plan_, in, *host_, error)) return false;
  update_ui();
  // OpenCL is offered where a device opens; the effect builds its program only when asked.
  auto device = std::make_unique<HostGpuDevice>();
  std::string gpu_error;
  HostGpuOptions options;
  options.framework = PF_GPU_Framework_OPENCL;
  if (host_gpu_open(*device, options, gpu_error)) {
    gpu_ = std::move(device);
    gpu_available_ = true;
  }
  opened_ = true;
  return true;
}

StudioSession::Glyphs StudioSession::glyphs() {
  std::lock_guard<std::mutex> guard(pack_lock_);
  return Glyphs{pack_, pack_version_};
}

std::string StudioSession::glyph_pack() {
  std::lock_guard<std::mutex> guard(pack_lock_);
  return pack_path_;
}

bool StudioSession::use_glyph_pack(std::vector<unsigned char> bytes, const std::string& path,
                                   const std::string& set_name, std::string& error) {
  std::shared_ptr<const GlyphPack> pack = read_glyph_pack(bytes.data(), bytes.size(), error);
  if (!pack) {
    error = path + ": " + error;
    return false;
  }
  bool has_set = false;
  for (int i = ZR_CHARSET_COUNT; i < pack->set().charset_count; ++i) has_set = has_set || set_name == charset_name(pack->set(), i);
  if (!has_set) {
    error = path + " has no set \"" + set_name + "\"";
    return false;
  }
  claim();
  // The whole switch holds the lock: no frame, ahead or not, and no value change can meet a
  // half-made session, and a value change that was waiting applies to the new one.
  std::lock_guard<std::mutex> guard(lock_);
  json::Value values = preset_locked();
  values["Character Set"] = set_name;
  // The new session is made beside the old one, which keeps the module loaded meanwhile; the
  // plan's presets and --set values are in `values` already.
  RenderPlan plan = plan_;
  plan.params = ParamChoices{};
  RenderInputs in = inputs_;
  in.glyphs = GlyphPackFile{std::move(bytes), pack};
  auto fresh = std::make_unique<HostSession>();
  if (!load_effect(plan, in, *fresh, error)) {
    if (error.empty()) error = "cannot start the effect module again with the pack";
    return false;
  }
  std::vector<HostParam> registered(fresh->params.begin(), fresh->params.end());
  if (!set_up_session(plan, in, *fresh, error) || !apply_preset(*fresh, values, error)) return false;
  // The device was set up through the old session with the old pack's glyphs.
  const bool gpu_was_on = gpu_on_;
  if (gpu_ && gpu_->set_up) host_gpu_setdown(*host_, *gpu_);
  gpu_on_ = false;
  host_.swap(fresh);
  registered_.swap(registered);
  {
    std::lock_guard<std::mutex> g(pack_lock_);
    pack_ = std::move(pack);
    pack_path_ = path;
    ++pack_version_;
  }
  if (gpu_was_on) {
    host_gpu_setup(*host_, *gpu_);
    if (gpu_->gpu_data) {
      host_gpu_attach(*host_, *gpu_);
      gpu_on_ = true;
    } else {
      host_gpu_setdown(*host_, *gpu_);
      gpu_available_ = false;
    }
  }
  ++values_;
  update_ui();
  return true;  // the old session goes here, after the new one holds the module
}

void StudioSession::update_ui() {
  host_update_params_ui(*host_);
  forget_records();
}

void StudioSession::forget_records() {
  std::lock_guard<std::mutex> g(host_->lock);
  host_->ui_updates.clear();
  host_->suite_acquisitions.clear();
}

uint64_t StudioSession::claim() {
  const uint64_t mine = ++generation_;
  {
    std::lock_guard<std::mutex> guard(current_lock_);
    if (current_) current_->cancel.store(true);
  }
  {
    // A frame ahead that is rendering is left to its thread, which finds it stopped.
    std::lock_guard<std::mutex> a(ahead_lock_);
    if (ahead_.state == Ahead::waiting || ahead_.state == Ahead::done) ahead_ = Ahead{};
  }
  // Under the lock above, the generation's change cannot fall between a waiter's look at it
  // and its wait.
  ahead_changed_.notify_all();
  return mine;
}

void StudioSession::supersede() { claim(); }

std::string StudioSession::assignment_value(int index) const {
  const HostParam& p = host_->params[static_cast<size_t>(index)];
  return value_text(p, host_value_at(*host_, index, 0));
}

bool StudioSession::is_default(int index) const {
  const HostParam& p = host_->params[static_cast<size_t>(index)];
  return p.keyframes.empty() && same_value(p, p.value, registered_[static_cast<size_t>(index)].value);
}

json::Value StudioSession::state() {
  std::lock_guard<std::mutex> guard(lock_);
  json::Value list = json::Value::array();
  for (size_t i = 1; i < host_->params.size(); ++i) {
    const HostParam& p = host_->params[i];
    const PF_ParamDef& d = p.def;
    // The entry of params --json, with the value as --set writes it.
    json::Value o = param_json(p, static_cast<int>(i), registered_[i].def.ui_flags);
    if (has_value(d.param_type)) {
      o["value"] = assignment_value(static_cast<int>(i));
      o["default_text"] = value_text(p, registered_[i].value);
      o["animated"] = !p.keyframes.empty();
    }
    list.push_back(std::move(o));
  }
  const long frames = std::max(1L, std::lround(default_duration(*host_) * plan_.fps));
  return {{"params", std::move(list)},
          {"width", width_},
          {"height", height_},
          {"fps", json::real(plan_.fps)},
          {"frames", frames},
          {"gpu_available", gpu_available_},
          {"gpu", gpu_on_}};
}

// state() takes lock_, which is not recursive, so this must not be called by code that holds it.
long StudioSession::frame_count() { return state()["frames"].get<long>(); }

bool StudioSession::set(const std::string& lines, std::string& error) {
  claim();
  std::lock_guard<std::mutex> guard(lock_);
  // Every line is checked before any value is stored: a request changes all its values or none.
  struct Change {
    int index;
    ParamValue value;
  };
  std::vector<Change> changes;
  size_t start = 0;
  while (start <= lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    std::string line = lines.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty()) continue;
    std::string name, text;
    ParamValue value;
    if (!split_assignment(line, name, text, error) || !host_parse_text(*host_, name, text, value, error)) return false;
    changes.push_back({host_find_param(*host_, name), value});
  }
  for (const Change& c : changes) host_set_value_unchecked(*host_, c.index, c.value);
  ++values_;
  update_ui();
  return true;
}

bool StudioSession::load_preset(const json::Value& preset, std::string& error) {
  // Parsed and applied to a list of its own, from the registered defaults, outside the lock: a
  // preset with long keyframe lists holds no frame or value change up. The defaults (and the
  // Character Set's items) are those of the session it is applied to: when another pack came in
  // between, it is parsed again.
  for (;;) {
    HostSession scratch;
    uint64_t version = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      scratch.params.assign(registered_.begin(), registered_.end());
      version = pack_version_;
    }
    if (!apply_preset(scratch, preset, error)) return false;
    claim();
    std::lock_guard<std::mutex> guard(lock_);
    if (pack_version_ != version) continue;
    for (size_t i = 1; i < host_->params.size() && i < scratch.params.size(); ++i) {
      host_->params[i].value = scratch.params[i].value;
      host_->params[i].keyframes.swap(scratch.params[i].keyframes);
    }
    ++values_;
    update_ui();
    return true;
  }
}

json::Value StudioSession::preset() {
  std::lock_guard<std::mutex> guard(lock_);
  return preset_locked();
}

json::Value StudioSession::preset_locked() const {
  json::Value doc = json::Value::object();
  for (size_t i = 1; i < host_->params.size(); ++i) {
    const HostParam& p = host_->params[i];
    if (!has_value(p.def.param_type)) continue;
    if (p.keyframes.empty()) {
      doc[name_of(p)] = preset_value(p, p.value);
      continue;
    }
    doc[name_of(p)] = keyframe_list(p);
  }
  return doc;
}

std::string StudioSession::render_command_line() {
  std::lock_guard<std::mutex> guard(lock_);
  std::string line = "vireloom render --size " + std::to_string(width_) + "x" + std::to_string(height_) +
                     " --fps " + rate_text_;
  if (!plan_.scene.empty()) line += " --scene " + shell_word(plan_.scene);
  if (!pack_path_.empty()) line += " --glyphs " + shell_word(pack_path_);
  for (size_t i = 1; i < host_->params.size(); ++i) {
    const HostParam& p = host_->params[i];
    if (!has_value(p.def.param_type) || is_default(static_cast<int>(i))) continue;
    std::string value;
    if (p.keyframes.empty()) {
      value = value_text(p, p.value);
    } else {
      value = keyframe_list(p).dump();
    }
    line += " --set " + shell_word(name_of(p) + "=" + value);
  }
  if (gpu_on_) line += " --gpu opencl";
  return line;
}

Frei0rExport StudioSession::frei0r_settings(Frei0rHost frei0r_host) {
  Frei0rClip clip;
  clip.frames = frame_count();
  std::lock_guard<std::mutex> guard(lock_);
  clip.width = width_;
  clip.height = height_;
  clip.fps_num = plan_.fps_num;
  clip.fps_den = plan_.fps_den;
  std::vector<std::pair<std::string, std::string>> values;
  // The pack first, so that the plug-in knows its sets' names when it reads the Character Set.
  if (!pack_path_.empty()) {
    std::error_code ec;
    values.emplace_back("Glyph Pack", std::filesystem::absolute(pack_path_, ec).string());
  }
  for (size_t i = 1; i < host_->params.size(); ++i) {
    const HostParam& p = host_->params[i];
    if (!has_value(p.def.param_type) || is_default(static_cast<int>(i))) continue;
    // The string holds one value a parameter: an animated one gives its value at frame 0.
    values.emplace_back(name_of(p), assignment_value(static_cast<int>(i)));
  }
  return frei0r_export(frei0r_host, values, clip);
}

StudioFrame StudioSession::render(long number, int downsample, long next) {
  uint64_t generation = 0;
  StudioFrame out = take_ahead(number, downsample, generation);
  if (out.outcome == StudioFrame::superseded) return out;
  if (out.outcome != StudioFrame::rendered) {
    generation = claim();
    std::lock_guard<std::mutex> guard(lock_);
    // A newer frame or value change arrived while this one waited.
    if (generation_.load() != generation) {
      out.outcome = StudioFrame::superseded;
      return out;
    }
    out = render_locked(number, downsample);
  }
  if (out.outcome == StudioFrame::rendered && next >= 0) render_ahead(next, downsample, generation);
  return out;
}

StudioFrame StudioSession::take_ahead(long number, int downsample, uint64_t& generation) {
  StudioFrame out;
  std::unique_lock<std::mutex> a(ahead_lock_);
  generation = ahead_.generation;
  if (ahead_.state == Ahead::none || ahead_.number != number || ahead_.downsample != downsample ||
      generation != generation_.load())
    return out;
  const uint64_t ticket = ahead_.ticket;
  ahead_changed_.wait(a, [&] {
    return ahead_.ticket != ticket || ahead_.state == Ahead::done || generation_.load() != generation;
  });
  // Something newer came while the frame was rendering: this call is superseded as any other.
  if (generation_.load() != generation) {
    out.outcome = StudioFrame::superseded;
    return out;
  }
  // Not rendered (the effect failed), or with values that have changed since (a change that
  // was waiting for the lock when this generation began): the caller renders it itself.
  if (ahead_.ticket != ticket || ahead_.state != Ahead::done || ahead_.values != values_.load()) return out;
  out = std::move(ahead_.frame);
  out.ahead = true;
  ahead_ = Ahead{};
  return out;
}

void StudioSession::render_ahead(long number, int downsample, uint64_t generation) {
  std::lock_guard<std::mutex> a(ahead_lock_);
  // Values changed or another frame was asked for since this generation: nothing to guess.
  if (ahead_exit_ || generation != generation_.load()) return;
  // The frame ahead may still be rendering (stopped) for an older request; its thread sees the
  // new ticket and throws its result away.
  ahead_ = Ahead{};
  ahead_.state = Ahead::waiting;
  ahead_.number = number;
  ahead_.downsample = downsample;
  ahead_.generation = generation;
  ahead_.ticket = ++tickets_;
  if (!ahead_thread_.joinable()) ahead_thread_ = std::thread([this] { ahead_loop(); });
  ahead_changed_.notify_all();
}

void StudioSession::ahead_loop() {
  std::unique_lock<std::mutex> a(ahead_lock_);
  for (;;) {
    ahead_changed_.wait(a, [&] { return ahead_exit_ || ahead_.state == Ahead::waiting; });
    if (ahead_exit_) return;
    ahead_.state = Ahead::rendering;
    const long number = ahead_.number;
    const int downsample = ahead_.downsample;
    const uint64_t generation = ahead_.generation, ticket = ahead_.ticket;
    a.unlock();
    StudioFrame frame;
    uint64_t values = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      values = values_.load();
      if (generation_.load() == generation) frame = render_locked(number, downsample);
    }
    a.lock();
    if (ahead_.ticket != ticket) continue;
    if (frame.outcome == StudioFrame::rendered && generation_.load() == generation) {
      ahead_.frame = std::move(frame);
      ahead_.values = values;
      ahead_.state = Ahead::done;
    } else {
      ahead_ = Ahead{};
    }
    ahead_changed_.notify_all();
  }
}

StudioFrame StudioSession::render_locked(long number, int downsample) {
  StudioFrame out;
  host_->downsample_x = host_->downsample_y = PF_RationalScale{1, static_cast<A_u_long>(downsample)};
  HostFrame frame;
  {
    std::lock_guard<std::mutex> g(current_lock_);
    current_ = &frame;
  }
  rendering_.store(true);
  const auto start = std::chrono::steady_clock::now();
  const A_long time = static_cast<A_long>(std::max(0L, number) * host_->time_step);
  out.effect_result = host_render_frame_at(*host_, time, frame);
  out.render_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rendering_.store(false);
  forget_records();
  {
    std::lock_guard<std::mutex> g(current_lock_);
    current_ = nullptr;
  }
  if (out.effect_result == PF_Interrupt_CANCEL || frame.cancel.load()) {
    out.outcome = StudioFrame::superseded;
    return out;
  }
  if (out.effect_result != PF_Err_NONE) return out;
  out.outcome = StudioFrame::rendered;
  out.width = frame.output.world.width;
  out.height = frame.output.world.height;
  out.rgba = rgba8_of(frame.output);
  out.on_gpu = frame.on_gpu;
  return out;
}

bool StudioSession::set_gpu(bool on, std::string& error) {
  claim();
  std::lock_guard<std::mutex> guard(lock_);
  if (on && !gpu_available_) {
    error = "no OpenCL device is available";
    return false;
  }
  if (on) {
    if (!gpu_->set_up) host_gpu_setup(*host_, *gpu_);
    if (!gpu_->gpu_data) {
      error = "the effect did not take the OpenCL device (see its log); frames render on the CPU";
      host_gpu_setdown(*host_, *gpu_);
      gpu_available_ = false;
      return false;
    }
    host_gpu_attach(*host_, *gpu_);
  } else {
    std::lock_guard<std::mutex> g(host_->lock);
    host_->gpu_device = nullptr;
  }
  gpu_on_ = on;
  ++values_;
  return true;
}

bool StudioSession::header_png(std::vector<unsigned char>& png, std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  host_->panel.screen_scale = 2;
  const PanelEventResult r = host_draw_header(*host_);
  forget_records();
  if (r.err != PF_Err_NONE) {
    error = "the effect answered the draw event with error " + std::to_string(r.err);
    return false;
  }
  const std::vector<std::uint8_t> rgb = host_panel_rgb8(*host_);
  return encode_png(packed_image(host_->panel.canvas_width, host_->panel.canvas_height, 3, rgb.data()), png, error);
}

bool studio_frame_png(const StudioFrame& frame, std::vector<unsigned char>& png, std::string& error) {
  return encode_png_strips(packed_image(frame.width, frame.height, 4, frame.rgba.data()), kPreviewPngStrips, png, error);
}
