#include "studio_server.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "cli_common.h"
#include "font_glyphs.h"
#include "frame_pattern.h"
#include "output_files.h"
#include "glyph_pack.h"
#include "glyph_set.h"
#include "glyph_sheet.h"
#include "platform.h"
#include "png_io.h"
#include "render_plan.h"
#include "studio_page.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kJson = "application/json";

// Every string of a document (keys too) made UTF-8: a message may carry a user's bytes.
void make_shown(json::Value& v) {
  if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    if (!is_utf8(text)) v = printable(text);
  } else if (v.is_array()) {
    for (json::Value& e : v) make_shown(e);
  } else if (v.is_object()) {
    bool keys_ok = true;
    for (auto& [k, e] : v.items()) {
      keys_ok = keys_ok && is_utf8(k);
      make_shown(e);
    }
    if (!keys_ok) {
      json::Value fixed = json::Value::object();
      for (auto& [k, e] : v.items()) fixed[printable(k)] = std::move(e);
      v = std::move(fixed);
    }
  }
}

void send_json(HttpResponse& res, int status, json::Value v) {
  make_shown(v);
  res.status = status;
  res.set_content(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJson);
}

void send_error(HttpResponse& res, int status, const std::string& message) {
  send_json(res, status, json::Value{{"error", message}});
}

// The request's JSON body; false with a 400 answer sent.
bool body_json(const HttpRequest& req, HttpResponse& res, json::Value& out) {
  std::string error;
  if (!json::parse(req.body, out, error)) {
    send_error(res, 400, "the request is not JSON: " + error);
    return false;
  }
  if (!out.is_object()) {
    send_error(res, 400, "the request is a JSON object");
    return false;
  }
  return true;
}

// A missing member and one of another type both read as empty; as a file name that is then refused
// by inside_out_dir.
std::string string_member(const json::Value& v, const char* key) {
  const json::Value* m = json::find(v, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// Only a JSON true counts. The string "true" or the number 1 reads as false, so "force" must be
// given exactly.
bool bool_member(const json::Value& v, const char* key) {
  const json::Value* m = json::find(v, key);
  return m && m->is_boolean() && m->get<bool>();
}

// Gathers the differences of all characters before deciding, so the time taken does not tell where
// the first wrong one is. Only a difference in length returns early.
bool equal_tokens(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// An IPv6 address must be in brackets, as a Host header writes it: "[::1]" passes and a bare "::1"
// does not. The 16 bytes hold the larger of the two address kinds.
bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  std::string h = host;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') return inet_pton(AF_INET6, h.substr(1, h.size() - 2).c_str(), buf) == 1;
  return inet_pton(AF_INET, h.c_str(), buf) == 1;
}

// "host:port" -> host, port; false when there is no port.
bool split_host(const std::string& s, std::string& host, std::string& port) {
  // The last colon separates the port, because an IPv6 host has colons of its own. "[::1]:8080"
  // gives "[::1]" and "8080"; "[::1]" alone fails, since the character before its last colon is
  // not the closing bracket.
  const size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon + 1 >= s.size() || (s.front() == '[' && s[colon - 1] != ']')) return false;
  host = s.substr(0, colon);
  port = s.substr(colon + 1);
  return true;
}

// Answers carry nosniff, so the browser goes by this type and does not guess from the content. The
// extension is compared as written, in lower case.
const char* content_type_of(const std::string& name) {
  const std::string ext = fs::path(name).extension().string();
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json";
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".webm") return "video/webm";
  if (ext == ".mov") return "video/quicktime";
  return "application/octet-stream";
}

// The kinds of font file the glyph maker reads (by their names: FreeType reads what they hold).
bool is_font_name(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".t1" || ext == ".pfb";
}

// Characters of UTF-8 text (bytes that do not continue a sequence).
size_t character_count(const std::string& text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Every occurrence of `from` in text replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string studio_token() {
  std::random_device random;  // the system's random source
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 4; ++i) {
    // Four draws of 32 bits, each written as eight hex digits with the lowest first, give 32
    // characters. A draw of 0x1a becomes "a1000000".
    const unsigned v = random();
    for (int k = 0; k < 8; ++k) t += hex[(v >> (4 * k)) & 15];
  }
  return t;
}

bool is_loopback_address(const std::string& address) {
  if (address == "localhost" || address == "::1" || address == "[::1]") return true;
  unsigned char a[4];
  return inet_pton(AF_INET, address.c_str(), a) == 1 && a[0] == 127;
}

StudioServer::StudioServer() = default;

StudioServer::~StudioServer() { stop(); }

// Uses port_, the port really bound, so the result holds only after start has succeeded. A colon
// in the listen address marks IPv6, which a URL needs in brackets.
std::string StudioServer::address() const {
  const bool v6 = options_.listen.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + options_.listen + "]" : options_.listen;
  return "http://" + host + ":" + std::to_string(port_) + "/?token=" + token_;
}

HttpCounters StudioServer::counters() const { return server_ ? server_->counters() : HttpCounters{}; }

bool StudioServer::allowed(const std::string& host_header, const std::string* origin) const {
  std::string host, port;
  // The transport's port: known before its threads start, unlike port_, which is set after.
  if (!split_host(host_header, host, port) || port != std::to_string(server_->port())) return false;
  const std::string& listen = options_.listen;
  const bool wildcard = listen == "0.0.0.0" || listen == "::";
  bool ok;
  if (wildcard) {
    // Any of the machine's addresses, but by number: a name could be rebound to this machine.
    ok = is_ip_literal(host);
  } else {
    const bool v6 = listen.find(':') != std::string::npos;
    ok = host == (v6 ? "[" + listen + "]" : listen) || (is_loopback_address(listen) && host == "localhost");
  }
  if (!ok) return false;
  return !origin || *origin == "http://" + host_header;
}

bool StudioServer::inside_out_dir(const std::string& name, std::string& path, std::string& error) const {
  // The name alone: links inside it are refused when it is opened, whenever they appear.
  if (!out_root_.valid_name(name, error)) return false;
  path = (out_dir_ == "/" ? "" : out_dir_) + "/" + name;
  return true;
}

bool StudioServer::start(StudioSession& session, const StudioServerOptions& options, std::string& error) {
  session_ = &session;
  options_ = options;
  token_ = options.token.empty() ? studio_token() : options.token;
  std::error_code ec;
  out_dir_ = fs::canonical(options.out_dir, ec).string();
  if (ec || !fs::is_directory(out_dir_, ec) || !out_root_.open(out_dir_, error, "the output folder " + out_dir_)) {
    error = "the output folder " + options.out_dir + " does not exist";
    return false;
  }
  // The render runs in the output folder: the paths it is given are made absolute here.
  for (std::string* p : {&options_.program, &options_.module}) {
    if (!p->empty()) *p = fs::absolute(*p, ec).string();
  }
  char temp[] = "/tmp/vireloom-studio-XXXXXX";
  if (!mkdtemp(temp)) {
    error = "cannot make a temporary folder";
    return false;
  }
  temp_dir_ = temp;
  server_ = std::make_unique<HttpServer>();
  add_routes();
  // A frame still rendering when the server stops is cut short rather than waited for.
  server_->set_on_stop([this] { session_->supersede(); });
  if (!server_->start(options.listen, options.port, options.limits, error)) {
    server_.reset();
    std::error_code ignored;
    fs::remove_all(temp_dir_, ignored);
    return false;
  }
  port_ = server_->port();
  return true;
}

void StudioServer::stop() {
  if (!server_) return;
  server_->stop();
  server_.reset();
  render_job_.stop();
  std::error_code ec;
  if (!temp_dir_.empty()) fs::remove_all(temp_dir_, ec);
}

void StudioServer::add_routes() {
  using Handler = void (StudioServer::*)(const HttpRequest&, HttpResponse&);
  static const struct {
    const char* method;
    const char* path;
    Handler handler;
  } kRoutes[] = {
      {"GET", "/", &StudioServer::page},
      {"GET", "/api/state", &StudioServer::get_state},
      {"GET", "/api/status", &StudioServer::get_status},
      {"POST", "/api/set", &StudioServer::post_set},
      {"GET", "/api/frame", &StudioServer::get_frame},
      {"GET", "/api/sheet", &StudioServer::get_sheet},
      {"GET", "/api/header", &StudioServer::get_header},
      {"GET", "/api/export", &StudioServer::get_export},
      {"POST", "/api/preset/save", &StudioServer::save_preset},
      {"POST", "/api/preset/load", &StudioServer::load_preset},
      {"POST", "/api/gpu", &StudioServer::post_gpu},
      {"POST", "/api/render", &StudioServer::start_render},
      {"GET", "/api/render", &StudioServer::render_status},
      {"POST", "/api/render/stop", &StudioServer::stop_render},
      {"GET", "/api/file", &StudioServer::get_file},
      {"GET", "/api/fonts", &StudioServer::get_fonts},
      {"POST", "/api/glyphs", &StudioServer::make_glyphs},
  };
  HttpServer& s = *server_;
  s.set_gate([this](const HttpRequest& req, HttpResponse& res) { return gate(req, res); });
  s.set_common_header("Cache-Control", "no-store");
  s.set_common_header("X-Content-Type-Options", "nosniff");
  // The page's address carries the token; it is never handed on.
  s.set_common_header("Referrer-Policy", "no-referrer");
  for (const auto& r : kRoutes) {
    s.route(r.method, r.path,
            [this, h = r.handler](const HttpRequest& req, HttpResponse& res) { (this->*h)(req, res); });
  }
}

// Every request, once the transport has it within its bounds: its Host and Origin first, then
// the token. Nothing else is looked at before.
bool StudioServer::gate(const HttpRequest& req, HttpResponse& res) const {
  if (!allowed(req.header("host"), req.find_header("origin"))) {
    send_error(res, 403, "refused: this server answers only its own page");
    return false;
  }
  if (!equal_tokens(req.param("token"), token_)) {
    send_error(res, 403, "refused: the address needs its token (the one vireloom studio printed)");
    return false;
  }
  for (const auto& [k, v] : req.params) {
    if (!is_utf8(k) || !is_utf8(v)) {
      send_error(res, 400, "the address is not UTF-8 text: " + printable(k + "=" + v));
      return false;
    }
  }
  return true;
}

void StudioServer::page(const HttpRequest&, HttpResponse& res) {
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self' blob:; "
                 "connect-src 'self'; media-src 'self'");
  res.set_content(studio_page(), "text/html; charset=utf-8");
}

void StudioServer::get_state(const HttpRequest&, HttpResponse& res) {
  json::Value st = session_->state();
  st["out_dir"] = out_dir_;
  st["glyph_pack"] = fs::path(session_->glyph_pack()).filename().string();
  send_json(res, 200, std::move(st));
}

void StudioServer::get_status(const HttpRequest&, HttpResponse& res) {
  send_json(res, 200, json::Value{{"rendering", session_->rendering()}});
}

// Values: text of "Name=Value" lines, as --set takes them.
void StudioServer::post_set(const HttpRequest& req, HttpResponse& res) {
  std::string error;
  if (!is_utf8(req.body)) {
    json::Value st = session_->state();
    st["error"] = "the values are not UTF-8 text: " + printable(req.body.substr(0, 200));
    return send_json(res, 400, std::move(st));
  }
  const bool ok = session_->set(req.body, error);
  send_state(res, ok, error);
}

void StudioServer::send_state(HttpResponse& res, bool ok, const std::string& error) {
  json::Value st = session_->state();
  if (!ok) st["error"] = error;
  send_json(res, ok ? 200 : 400, std::move(st));
}

void StudioServer::get_frame(const HttpRequest& req, HttpResponse& res) {
  long n = 0, scale = 1, next = -1;
  // Frame n starts at n x the host's time step (at most 1001 units) of its 32-bit time. A
  // playing page names the frame it will ask for next, which renders while this one is sent.
  if (!parse_whole(req.param("n"), 0, 2000000, n) ||
      (req.has_param("scale") && !parse_whole(req.param("scale"), 1, 4, scale)) || scale == 3 ||
      (req.has_param("next") && !parse_whole(req.param("next"), 0, 2000000, next))) {
    send_error(res, 400, "a frame is asked for by n (the frame number), scale (1, 2 or 4) and next (a frame number)");
    return;
  }
  const StudioFrame f = session_->render(n, static_cast<int>(scale), next);
  if (f.outcome == StudioFrame::superseded) {
    send_json(res, 409, json::Value{{"superseded", true}, {"effect_result", f.effect_result}});
    return;
  }
  if (f.outcome == StudioFrame::failed) {
    send_error(res, 500, "the effect failed with error " + std::to_string(f.effect_result));
    return;
  }
  std::vector<unsigned char> png;
  std::string error;
  if (!studio_frame_png(f, png, error)) {
    send_error(res, 500, error);
    return;
  }
  res.set_header("X-Render-Ms", json::number(f.render_ms));
  res.set_header("X-On-Gpu", f.on_gpu ? "1" : "0");
  res.set_header("X-Rendered-Ahead", f.ahead ? "1" : "0");
  res.set_content(std::string(png.begin(), png.end()), "image/png");
}

void StudioServer::get_sheet(const HttpRequest& req, HttpResponse& res) {
  // The sets of the session's glyphs: a pack's own after the built-in ones. The pack is held
  // while its sheet is drawn, and a sheet is kept for the pack it was drawn from.
  const StudioSession::Glyphs held = session_->glyphs();
  const GlyphSet& glyphs = held.set();
  long set = 0;
  if (!parse_whole(req.param("set"), 0, glyphs.charset_count - 1, set)) {
    send_error(res, 400, "a sheet is asked for by set, 0 to " + std::to_string(glyphs.charset_count - 1));
    return;
  }
  std::lock_guard<std::mutex> guard(sheets_lock_);
  std::vector<unsigned char>& png = sheets_[{held.version, set}];
  if (png.empty()) {
    SheetLayout layout;
    layout.columns = 16;
    layout.em_px = 24.0;
    const Canvas c = draw_glyph_sheet(glyphs, {static_cast<int>(set)}, layout);
    std::string error;
    if (!encode_png(packed_image(c.width, c.height, 3, c.rgb.data()), png, error)) {
      png.clear();
      send_error(res, 500, error);
      return;
    }
  }
  res.set_content(std::string(png.begin(), png.end()), "image/png");
}

void StudioServer::get_header(const HttpRequest&, HttpResponse& res) {
  std::vector<unsigned char> png;
  std::string error;
  if (!session_->header_png(png, error)) return send_error(res, 500, error);
  res.set_content(std::string(png.begin(), png.end()), "image/png");
}

// The values as a vireloom render command line, as a preset, and as the frei0r plug-ins'
// Settings for each host that mangles a different form, with the command line that renders the
// clip there.
void StudioServer::get_export(const HttpRequest&, HttpResponse& res) {
  json::Value frei0r = json::Value::object();
  for (const auto& [key, host] : {std::pair{"ffmpeg", Frei0rHost::ffmpeg}, std::pair{"mlt", Frei0rHost::mlt}}) {
    const Frei0rExport e = session_->frei0r_settings(host);
    frei0r[key] = json::Value{{"settings", e.settings}, {"command", e.command}};
  }
  send_json(res, 200,
            json::Value{{"command", session_->render_command_line()},
                        {"frei0r", std::move(frei0r)},
                        {"preset", session_->preset()}});
}

void StudioServer::save_preset(const HttpRequest& req, HttpResponse& res) {
  json::Value body;
  if (!body_json(req, res, body)) return;
  const std::string name = string_member(body, "name");
  std::string path, error;
  if (!inside_out_dir(name, path, error)) return send_error(res, 400, error);
  if (fs::path(name).extension() != ".json") return send_error(res, 400, "a preset's name ends in .json");
  const std::string text = json::dump(session_->preset(), 1);
  const ConfinedStatus saved = out_root_.write(name, text.data(), text.size(), bool_member(body, "force"), error);
  if (saved == ConfinedStatus::exists) {
    send_json(res, 409, json::Value{{"exists", true}, {"error", name + " already exists"}});
    return;
  }
  if (saved != ConfinedStatus::ok) return send_error(res, saved == ConfinedStatus::failed ? 500 : 400, error);
  remember_written(name);
  send_json(res, 200, json::Value{{"saved", name}, {"path", path}});
}

void StudioServer::remember_written(const std::string& name) {
  std::lock_guard<std::mutex> guard(files_lock_);
  written_.insert(name);
}

void StudioServer::load_preset(const HttpRequest& req, HttpResponse& res) {
  json::Value preset;
  std::string error;
  if (!json::parse(req.body, preset, error)) {
    json::Value st = session_->state();
    st["error"] = "the preset is not JSON: " + error;
    return send_json(res, 400, std::move(st));
  }
  const bool ok = session_->load_preset(preset, error);
  send_state(res, ok, error);
}

void StudioServer::post_gpu(const HttpRequest& req, HttpResponse& res) {
  json::Value body;
  if (!body_json(req, res, body)) return;
  std::string error;
  const bool ok = session_->set_gpu(bool_member(body, "on"), error);
  send_state(res, ok, error);
}

// The whole clip through vireloom render, into the output folder.
void StudioServer::start_render(const HttpRequest& req, HttpResponse& res) {
  json::Value body;
  if (!body_json(req, res, body)) return;
  const std::string name = string_member(body, "name");
  const bool force = bool_member(body, "force");
  FramePattern pattern;
  if (!render_allowed(name, force, pattern, res) || !frames_free(pattern, force, res)) return;
  const std::string preset_path = temp_dir_ + "/render.json";
  const std::string text = json::dump(session_->preset(), 1);
  std::string error;
  if (!write_file(preset_path, text.data(), text.size(), error)) return send_error(res, 500, error);
  // The render starts in the held folder and opens its files beneath it as this server does,
  // so a link that appears after these checks cannot send them elsewhere either.
  const std::string link = frame_name(pattern, 0);
  if (!render_job_.start(options_.program, render_arguments(name, preset_path, force), link, error, out_root_.fd()))
    return send_error(res, 409, error);
  remember_written(link);
  send_json(res, 200, json::Value{{"started", name}});
}

// What vireloom render would refuse is refused here, before anything starts; so is a name that
// reads like an option. False with the refusal sent.
bool StudioServer::render_allowed(const std::string& name, bool force, FramePattern& pattern, HttpResponse& res) {
  std::string path, error;
  if (!inside_out_dir(name, path, error) || !parse_frame_pattern(name, pattern, error)) {
    send_error(res, 400, error);
    return false;
  }
  for (const fs::path& part : fs::path(name)) {
    if (part.string().rfind('-', 0) == 0) {
      send_error(res, 400, "\"" + name + "\": a name of a render does not start with -");
      return false;
    }
  }
  RenderOptions check;
  check.size = std::to_string(session_->width()) + "x" + std::to_string(session_->height());
  check.fps = session_->rate_text();
  check.scene = session_->scene();
  check.out = path;
  check.force = force;
  RenderPlan plan;
  if (!plan_render(check, false, plan, error)) {
    send_error(res, 400, error);
    return false;
  }
  return true;
}

// Every frame's own name, after its number is put in, and the folders it lies in: none may be
// a folder or something else, nor (without force) an existing file. False with the refusal sent.
bool StudioServer::frames_free(const FramePattern& pattern, bool force, HttpResponse& res) {
  const long frames = session_->frame_count();
  std::string error;
  for (long n = 0; n < (pattern.numbered ? frames : 1); ++n) {
    const std::string file = frame_name(pattern, n);
    ConfinedKind kind = ConfinedKind::none;
    if (out_root_.kind(file, kind, error) != ConfinedStatus::ok) {
      send_error(res, 400, error);
      return false;
    }
    if (kind == ConfinedKind::folder || kind == ConfinedKind::other) {
      send_error(res, 400, "\"" + file + "\" is not a file");
      return false;
    }
    if (kind == ConfinedKind::file && !force) {
      send_json(res, 409, json::Value{{"exists", true}, {"error", fs::path(file).filename().string() + " already exists"}});
      return false;
    }
  }
  return true;
}

// The words of the vireloom render of the clip into `name`, with the values of preset_path.
std::vector<std::string> StudioServer::render_arguments(const std::string& name, const std::string& preset_path,
                                                        bool force) const {
  std::vector<std::string> args = {"render", "--preset", preset_path, "--size",
                                   std::to_string(session_->width()) + "x" + std::to_string(session_->height()),
                                   "--fps", session_->rate_text(), "--out-dir", ".", "--out=" + name};
  std::error_code ec;
  if (!session_->scene().empty()) args.insert(args.end(), {"--scene", fs::absolute(session_->scene(), ec).string()});
  if (!options_.module.empty()) args.insert(args.end(), {"--module", options_.module});
  const std::string pack = session_->glyph_pack();
  if (!pack.empty()) args.insert(args.end(), {"--glyphs", fs::absolute(pack, ec).string()});
  if (session_->gpu_on()) args.insert(args.end(), {"--gpu", "opencl"});
  if (force) args.push_back("--force");
  return args;
}

void StudioServer::render_status(const HttpRequest&, HttpResponse& res) {
  const RenderJobStatus st = render_job_.status();
  static const char* states[] = {"idle", "running", "done", "failed"};
  send_json(res, 200,
            json::Value{{"state", states[st.state]},
                        {"done", st.done_frames},
                        {"total", st.total_frames},
                        {"file", st.file},
                        {"message", st.message}});
}

void StudioServer::stop_render(const HttpRequest&, HttpResponse& res) {
  render_job_.stop();
  send_json(res, 200, json::Value{{"stopping", true}});
}

// A file this server wrote (a saved preset or a render), by its name in the output folder.
void StudioServer::get_file(const HttpRequest& req, HttpResponse& res) {
  const std::string name = req.param("name");
  {
    std::lock_guard<std::mutex> guard(files_lock_);
    if (!written_.count(name)) return send_error(res, 404, "no file of this session is called \"" + name + "\"");
  }
  std::string path, text, error;
  if (!inside_out_dir(name, path, error)) return send_error(res, 400, error);
  if (out_root_.read(name, text, error) != ConfinedStatus::ok) return send_error(res, 404, error);
  std::string shown = fs::path(name).filename().string();
  for (char& c : shown) {
    if (c == '"' || c < ' ') c = '_';
  }
  res.set_header("Content-Disposition", "inline; filename=\"" + shown + "\"");
  res.set_content(text, content_type_of(name));
}

// The font files directly in the output folder, by name; links are left out, as they would be
// refused.
void StudioServer::get_fonts(const HttpRequest&, HttpResponse& res) {
  std::vector<std::string> names;
  std::string error;
  if (out_root_.list("", names, error) != ConfinedStatus::ok) return send_error(res, 500, error);
  std::sort(names.begin(), names.end());
  json::Value fonts = json::Value::array();
  for (const std::string& name : names) {
    ConfinedKind kind = ConfinedKind::none;
    std::string ignored;
    if (is_font_name(name) && out_root_.kind(name, kind, ignored) == ConfinedStatus::ok && kind == ConfinedKind::file)
      fonts.push_back(name);
  }
  send_json(res, 200, json::Value{{"fonts", std::move(fonts)}});
}

// A glyph pack of one's own: {"font": a font file's name in the output folder, "text": the
// characters, "name": the set's name, "force": replace NAME.vlglyphs}. The glyph maker draws it
// as vireloom glyphs --make does, it is written as NAME.vlglyphs into the output folder, and the
// session takes it with its values kept and the new set chosen; the answer is the new state.
void StudioServer::make_glyphs(const HttpRequest& req, HttpResponse& res) {
  json::Value body;
  if (!body_json(req, res, body)) return;
  const std::string font = string_member(body, "font"), text = string_member(body, "text"),
                    name = string_member(body, "name");
  const bool force = bool_member(body, "force");
  std::string path, error;
  if (font.empty()) return send_error(res, 400, "choose a font file of the output folder");
  if (font.find('/') != std::string::npos)
    return send_error(res, 400, "\"" + font + "\": a font is a file directly in the output folder " + out_dir_);
  if (!inside_out_dir(font, path, error)) return send_error(res, 400, error);
  if (!is_font_name(font))
    return send_error(res, 400, "\"" + font + "\" is not a font file's name (.ttf, .otf, .ttc, .t1 or .pfb)");
  if (character_count(text) > static_cast<size_t>(kPackMaxGlyphs))
    return send_error(res, 400, "the text has " + std::to_string(character_count(text)) +
                                    " characters; a pack holds at most " + std::to_string(kPackMaxGlyphs));
  std::vector<uint32_t> characters;
  if (!text_characters(text, characters, error)) return send_error(res, 400, error);
  if (characters.empty()) return send_error(res, 400, "no characters to draw (white space is left out)");
  if (name.empty()) return send_error(res, 400, "the set needs a name");
  // The name is also the file's: a name directly in the output folder.
  const std::string file = name + ".vlglyphs";
  if (name.find('/') != std::string::npos || !out_root_.valid_name(file, error))
    return send_error(res, 400, "\"" + name + "\" cannot name a file in the output folder (" + file + ")");
  PackGlyphs own;
  own.sets.push_back(PackSet{name, {0}});
  own.tiles.assign(static_cast<size_t>(ZR_GLYPH_TILE) * ZR_GLYPH_TILE, 0);
  own.ink_area.push_back(0);
  own.code_points.push_back('A');
  // The name's rules (a built-in set's name, its length) before any drawing.
  if (!check_pack_glyphs(own, error)) return send_error(res, 400, error);
  std::string file_path;
  inside_out_dir(file, file_path, error);

  std::unique_lock<std::mutex> making(make_lock_, std::try_to_lock);
  if (!making.owns_lock()) return send_error(res, 409, "a pack is being made; try again when it is done");
  ConfinedKind kind = ConfinedKind::none;
  if (out_root_.kind(file, kind, error) != ConfinedStatus::ok) return send_error(res, 400, error);
  if (kind == ConfinedKind::folder || kind == ConfinedKind::other) return send_error(res, 400, "\"" + file + "\" is not a file");
  if (kind == ConfinedKind::file && !force) {
    send_json(res, 409, json::Value{{"exists", true}, {"error", file + " already exists"}});
    return;
  }
  // FreeType opens fonts by path: it is given a copy in this server's own folder, read through
  // the held output folder, and its messages name the font as the user did.
  std::string font_bytes;
  if (out_root_.read(font, font_bytes, error) != ConfinedStatus::ok) return send_error(res, 400, error);
  const std::string copy = temp_dir_ + "/" + font;
  if (!write_file(copy, font_bytes.data(), font_bytes.size(), error)) return send_error(res, 500, error);
  font_bytes = std::string();
  FontGlyphs made;
  try {
    made = draw_font_glyphs({copy}, characters, SizeRule::kKeep, static_cast<unsigned>(usable_processor_count()));
  } catch (const std::bad_alloc&) {
    std::error_code ec;
    fs::remove(copy, ec);
    return send_error(res, 500, "out of memory while drawing the glyphs");
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(copy, ec);
    return send_error(res, 400, replaced(e.what(), copy, font));
  }
  std::error_code ec;
  fs::remove(copy, ec);
  own = pack_glyphs(made, characters, name);
  if (!check_pack_glyphs(own, error)) return send_error(res, 400, error);
  std::vector<unsigned char> bytes = glyph_pack_bytes(own);
  const ConfinedStatus saved = out_root_.write(file, bytes.data(), bytes.size(), force, error);
  if (saved == ConfinedStatus::exists) {
    send_json(res, 409, json::Value{{"exists", true}, {"error", file + " already exists"}});
    return;
  }
  if (saved != ConfinedStatus::ok) return send_error(res, saved == ConfinedStatus::failed ? 500 : 400, error);
  remember_written(file);
  // The session takes the bytes written, not the file again: what it previews is what was made.
  if (!session_->use_glyph_pack(std::move(bytes), file_path, name, error))
    return send_error(res, 500, file + " is written, but the session cannot take it: " + error);
  json::Value st = session_->state();
  st["made"] = file;
  st["glyphs"] = made.tiles.size();
  send_json(res, 200, std::move(st));
}
