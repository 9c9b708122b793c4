/*
 * Serves the studio page and its JSON interface over HTTP on a thread of its own. start resolves
 * the output folder, makes a temporary one, registers the routes, binds and then listens; stop
 * undoes this in reverse. Each request first passes the pre-routing handler, which checks Host,
 * Origin and token, and then reaches a route that hands the work to the session or to the render
 * job. Names from the page become paths through inside_out_dir, and files written are noted in
 * written_, under files_lock_, so that /api/file can serve them.
 */
#include "studio_server.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "cli_common.h"
#include "frame_pattern.h"
#include "glyph_set.h"
#include "glyph_sheet.h"
#include "png_io.h"
#include "studio_page.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kJson = "application/json";

void send_json(httplib::Response& res, int status, const json::Value& v) {
  res.status = status;
  res.set_content(v.dump(), kJson);
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, json::Value{{"error", message}});
}

// The request's JSON body; false with a 400 answer sent.
bool body_json(const httplib::Request& req, httplib::Response& res, json::Value& out) {
  std::string error;
  if (!json::parse(req.body, out, error)) {
    send_error(res, 400, "the request is not JSON: " + error);
    return false;
  }
  // The routes look members up by name, so an array or a bare value is turned away here.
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

// Digits only, so signs, spaces and an empty (absent) parameter fail. Nine digits at most,
// 999999999, fit a 32-bit long, so strtol cannot overflow. out is also written when the value is
// outside the range, so it counts only when the result is true.
bool parse_whole(const std::string& s, long lo, long hi, long& out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  out = std::strtol(s.c_str(), nullptr, 10);
  return out >= lo && out <= hi;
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

// The Host header must name the bound port and an address this server listens on. Origin may be
// absent, as it is on plain page loads, but when sent it must be the same host and port, so pages
// of other sites are refused.
bool StudioServer::allowed(const std::string& host_header, const std::string& origin) const {
  std::string host, port;
  if (!split_host(host_header, host, port) || port != std::to_string(port_)) return false;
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
  return origin.empty() || origin == "http://" + host_header;
}

// Judges the name twice: by its text, then by where it leads once links are resolved. path is set
// only on success.
bool StudioServer::inside_out_dir(const std::string& name, std::string& path, std::string& error) const {
  const fs::path p(name);
  // A ".." is refused even where it would stay inside, as in "a/../b.png". The backslash and the
  // zero byte are refused anywhere in the name.
  bool leaves = name.empty() || p.is_absolute() || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos;
  for (const fs::path& part : p) {
    if (part == "..") leaves = true;
  }
  std::error_code ec;
  // The weak form resolves the part that exists and keeps the rest, so the name of a file still to
  // be written works. A link inside the folder that points out of it shows up here.
  const fs::path full = fs::weakly_canonical(fs::path(out_dir_) / p, ec);
  const std::string f = full.string();
  // The character after the prefix must be a slash: with the folder /a/out, the path /a/out2/x
  // shares the prefix but has "2" there. The size test comes first, so the folder itself is
  // refused and the index stays in range.
  if (!leaves && (ec || f.size() <= out_dir_.size() || f.compare(0, out_dir_.size(), out_dir_) != 0 ||
                  f[out_dir_.size()] != '/'))
    leaves = true;
  if (leaves) {
    error = "\"" + name + "\" is not a name inside the output folder " + out_dir_;
    return false;
  }
  path = f;
  return true;
}

bool StudioServer::start(StudioSession& session, const StudioServerOptions& options, std::string& error) {
  session_ = &session;
  options_ = options;
  // A given token is used as it is; an empty one asks for a random one.
  token_ = options.token.empty() ? studio_token() : options.token;
  std::error_code ec;
  // Stored with links resolved, because inside_out_dir compares it with paths resolved the same
  // way.
  out_dir_ = fs::canonical(options.out_dir, ec).string();
  if (ec || !fs::is_directory(out_dir_, ec)) {
    error = "the output folder " + options.out_dir + " does not exist";
    return false;
  }
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char temp[] = "/tmp/vireloom-studio-XXXXXX";
  if (!mkdtemp(temp)) {
    error = "cannot make a temporary folder";
    return false;
  }
  temp_dir_ = temp;
  server_ = std::make_unique<httplib::Server>();
  server_->set_payload_max_length(options.body_limit);
  // Headers and body leave in separate writes; without this, small answers wait for the
  // client's delayed acknowledgement (tens of milliseconds a request).
  server_->set_tcp_nodelay(true);
  // Stopping waits for idle connections to time out; a page that plays keeps its own busy.
  server_->set_keep_alive_timeout(1);
  // Routes go in before the thread starts, so the first request already meets the check and every
  // handler.
  add_routes();
  // Without a given port the system picks a free one. Binding here and not on the thread lets a
  // failure reach the caller, and sets port_ before a handler compares it with the Host header.
  port_ = options.port > 0 ? (server_->bind_to_port(options.listen, options.port) ? options.port : -1)
                           : server_->bind_to_any_port(options.listen);
  if (port_ <= 0) {
    std::error_code ignored;
    fs::remove_all(temp_dir_, ignored);
    error = "cannot listen on " + options.listen + (options.port > 0 ? ":" + std::to_string(options.port) : "");
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

// A call before start, or a second one, returns at once as server_ is null; the destructor relies
// on that. The thread is joined before the server is destroyed, since it is still running inside
// it.
void StudioServer::stop() {
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  // Only asks the render to stop; the wait for its exit is in the job's destructor.
  render_job_.stop();
  std::error_code ec;
  if (!temp_dir_.empty()) fs::remove_all(temp_dir_, ec);
}

void StudioServer::add_routes() {
  httplib::Server& s = *server_;
  // Every request: its Host and Origin first, then the token. Nothing else is read before.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req.get_header_value("Host"), req.get_header_value("Origin"))) {
      res.status = 403;
      res.set_content("refused: this server answers only its own page", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The token comes as a query parameter on every request, the page's own load included, so the
    // page has to add it to each address it calls.
    if (!equal_tokens(req.get_param_value("token"), token_)) {
      res.status = 403;
      res.set_content("refused: the address needs its token (the one vireloom studio printed)", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Answers go out as they are: the library would compress JSON with brotli at its slowest
    // quality (30 ms for the 17 kB state), for a transfer that costs nothing on this machine.
    // The request object is the server's own, handed to this handler as const.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    // Frames and state change under the same address, so a cached answer could show old settings.
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    // The page's address carries the token; it is never handed on.
    res.set_header("Referrer-Policy", "no-referrer");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    // The style and script sit inside the document, hence the inline allowances. Everything else
    // is denied by default, apart from images, media and requests of this server and blob images,
    // so the page cannot load from other hosts.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self' blob:; "
                   "connect-src 'self'; media-src 'self'");
    res.set_content(studio_page(), "text/html; charset=utf-8");
  });

  s.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
    json::Value st = session_->state();
    st["out_dir"] = out_dir_;
    send_json(res, 200, st);
  });

  s.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, json::Value{{"rendering", session_->rendering()}});
  });

  // Values: text of "Name=Value" lines, as --set takes them.
  s.Post("/api/set", [this](const httplib::Request& req, httplib::Response& res) {
    // The body goes to the session as plain text. The state is sent back on failure too, so the
    // page can show the values now in force next to the error.
    std::string error;
    const bool ok = session_->set(req.body, error);
    json::Value st = session_->state();
    if (!ok) st["error"] = error;
    send_json(res, ok ? 200 : 400, st);
  });

  s.Get("/api/frame", [this](const httplib::Request& req, httplib::Response& res) {
    // The largest n, 2000000, gives 2000000000 units, just under the 32-bit limit of 2147483647.
    // The scale's range lets 3 through, so that one is refused by itself. Without a scale the
    // frame comes at 1.
    long n = 0, scale = 1;
    // Frame n starts at n x 1000 units of the host's 32-bit time.
    if (!parse_whole(req.get_param_value("n"), 0, 2000000, n) ||
        (req.has_param("scale") && !parse_whole(req.get_param_value("scale"), 1, 4, scale)) || scale == 3) {
      send_error(res, 400, "a frame is asked for by n (the frame number) and scale (1, 2 or 4)");
      return;
    }
    const StudioFrame f = session_->render(n, static_cast<int>(scale));
    // A superseded frame gets 409 and not 500, so the page can tell a frame overtaken by a newer
    // request from a real failure.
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
    // The body is the bare PNG, so the render time and the device travel in headers.
    res.set_header("X-Render-Ms", json::number(f.render_ms));
    res.set_header("X-On-Gpu", f.on_gpu ? "1" : "0");
    res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
  });

  s.Get("/api/sheet", [this](const httplib::Request& req, httplib::Response& res) {
    long set = 0;
    if (!parse_whole(req.get_param_value("set"), 0, ZR_CHARSET_COUNT - 1, set)) {
      send_error(res, 400, "a sheet is asked for by set, 0 to " + std::to_string(ZR_CHARSET_COUNT - 1));
      return;
    }
    // The sheets depend on the set number alone and are kept for the life of the program. The lock
    // is held while one is drawn, so two requests for the same set draw it once and the second
    // waits.
    static std::mutex lock;
    static std::map<long, std::vector<unsigned char>> sheets;
    std::lock_guard<std::mutex> guard(lock);
    // Creates an empty entry on first use; empty means not drawn yet.
    std::vector<unsigned char>& png = sheets[set];
    if (png.empty()) {
      SheetLayout layout;
      layout.columns = 16;
      layout.em_px = 24.0;
      const Canvas c = draw_glyph_sheet({static_cast<int>(set)}, layout);
      std::string error;
      if (!encode_png(packed_image(c.width, c.height, 3, c.rgb.data()), png, error)) {
        // Whatever the encoder left is thrown away, so the next request tries again and is not
        // served a partial image.
        png.clear();
        send_error(res, 500, error);
        return;
      }
    }
    res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
  });

  s.Get("/api/header", [this](const httplib::Request&, httplib::Response& res) {
    std::vector<unsigned char> png;
    std::string error;
    if (!session_->header_png(png, error)) return send_error(res, 500, error);
    res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
  });

  s.Get("/api/export", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200,
              json::Value{{"command", session_->render_command_line()},
                          {"frei0r", session_->frei0r_settings()},
                          {"preset", session_->preset()}});
  });

  s.Post("/api/preset/save", [this](const httplib::Request& req, httplib::Response& res) {
    json::Value body;
    if (!body_json(req, res, body)) return;
    const std::string name = string_member(body, "name");
    std::string path, error;
    if (!inside_out_dir(name, path, error)) return send_error(res, 400, error);
    if (fs::path(name).extension() != ".json") return send_error(res, 400, "a preset's name ends in .json");
    // Without force an existing file is answered with 409 and "exists", which the page can turn
    // into a question and a second request with "force": true.
    if (!may_write(path, bool_member(body, "force"), error)) {
      send_json(res, 409, json::Value{{"exists", true}, {"error", name + " already exists"}});
      return;
    }
    // The error is not looked at here: if the folder could not be made, write_file fails and
    // reports it.
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string text = json::dump(session_->preset(), 1);
    if (!write_file(path, text.data(), text.size(), error)) return send_error(res, 500, error);
    {
      std::lock_guard<std::mutex> guard(files_lock_);
      // Stored exactly as the page gave it, since /api/file looks up the same text.
      written_.insert(name);
    }
    send_json(res, 200, json::Value{{"saved", name}, {"path", path}});
  });

  s.Post("/api/preset/load", [this](const httplib::Request& req, httplib::Response& res) {
    json::Value preset;
    std::string error;
    // Parsed here and not by body_json, because error answers of this route carry the session's
    // state as well.
    if (!json::parse(req.body, preset, error)) {
      json::Value st = session_->state();
      st["error"] = "the preset is not JSON: " + error;
      return send_json(res, 400, st);
    }
    const bool ok = session_->load_preset(preset, error);
    json::Value st = session_->state();
    if (!ok) st["error"] = error;
    send_json(res, ok ? 200 : 400, st);
  });

  s.Post("/api/gpu", [this](const httplib::Request& req, httplib::Response& res) {
    json::Value body;
    if (!body_json(req, res, body)) return;
    std::string error;
    // A missing "on" reads as false and so asks for the GPU to be off.
    const bool ok = session_->set_gpu(bool_member(body, "on"), error);
    json::Value st = session_->state();
    if (!ok) st["error"] = error;
    send_json(res, ok ? 200 : 400, st);
  });

  // The whole clip through vireloom render, into the output folder.
  s.Post("/api/render", [this](const httplib::Request& req, httplib::Response& res) {
    json::Value body;
    if (!body_json(req, res, body)) return;
    const std::string name = string_member(body, "name");
    std::string path, error;
    if (!inside_out_dir(name, path, error)) return send_error(res, 400, error);
    FramePattern pattern;
    // Parsed from the resolved path, so the names made from the pattern are full paths.
    if (!parse_frame_pattern(path, pattern, error)) return send_error(res, 400, error);
    const bool force = bool_member(body, "force");
    const long frames = session_->frame_count();
    const std::string first = frame_name(pattern, 0);
    if (!force) {
      // A numbered pattern is checked for each frame, n from 0 to 119 for a clip of 120; one
      // without numbers names a single file. The first file already there ends the request before
      // anything is started, and its name goes into the message.
      for (long n = 0; n < (pattern.numbered ? frames : 1); ++n) {
        if (!may_write(frame_name(pattern, n), false, error)) {
          send_json(res, 409, json::Value{{"exists", true}, {"error", fs::path(frame_name(pattern, n)).filename().string() +
                                                                           " already exists"}});
          return;
        }
      }
    }
    // The settings reach the command as a preset file in the temporary folder, which keeps the
    // output folder to what the user asked for.
    const std::string preset_path = temp_dir_ + "/render.json";
    const std::string text = json::dump(session_->preset(), 1);
    if (!write_file(preset_path, text.data(), text.size(), error)) return send_error(res, 500, error);
    const StudioSetup& setup = session_->setup();
    // Size and rate are given explicitly because they belong to the setup and not to the preset.
    // The arguments go to the program as a list with no shell between, so spaces in path need no
    // quoting.
    std::vector<std::string> args = {"render", "--preset", preset_path, "--size",
                                     std::to_string(setup.width) + "x" + std::to_string(setup.height),
                                     "--fps", json::number(setup.fps), "--out", path};
    if (!setup.scene.empty()) args.insert(args.end(), {"--scene", setup.scene});
    if (!options_.module.empty()) args.insert(args.end(), {"--module", options_.module});
    if (session_->gpu_on()) args.insert(args.end(), {"--gpu", "opencl"});
    if (force) args.push_back("--force");
    // For a sequence this is the first frame's file. The name is relative to the output folder,
    // the form in which /api/file takes it.
    const std::string link = fs::relative(first, out_dir_).string();
    // False covers both a render already running and a program that cannot start. The file is
    // noted as served only after a successful start.
    if (!render_job_.start(options_.program, args, link, error)) return send_error(res, 409, error);
    {
      std::lock_guard<std::mutex> guard(files_lock_);
      written_.insert(link);
    }
    send_json(res, 200, json::Value{{"started", name}});
  });

  s.Get("/api/render", [this](const httplib::Request&, httplib::Response& res) {
    const RenderJobStatus st = render_job_.status();
    // Indexed by the enum, so the order must follow RenderJobStatus::State.
    static const char* states[] = {"idle", "running", "done", "failed"};
    send_json(res, 200,
              json::Value{{"state", states[st.state]},
                          {"done", st.done_frames},
                          {"total", st.total_frames},
                          {"file", st.file},
                          {"message", st.message}});
  });

  s.Post("/api/render/stop", [this](const httplib::Request&, httplib::Response& res) {
    // Answers without waiting for the exit; the page learns the end from GET /api/render.
    render_job_.stop();
    send_json(res, 200, json::Value{{"stopping", true}});
  });

  // A file this server wrote (a saved preset or a render), by its name in the output folder.
  s.Get("/api/file", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.get_param_value("name");
    {
      // Only names recorded in this session are served, compared as exact text, so other files in
      // the output folder stay out of reach. The lock is released before the file is read.
      std::lock_guard<std::mutex> guard(files_lock_);
      if (!written_.count(name)) return send_error(res, 404, "no file of this session is called \"" + name + "\"");
    }
    std::string path, text, error;
    // The path is worked out again on each request, since links in the folder may have changed
    // after the name was recorded.
    if (!inside_out_dir(name, path, error)) return send_error(res, 400, error);
    if (!read_file(path, text, error)) return send_error(res, 404, error);
    std::string shown = fs::path(name).filename().string();
    // The name goes between quotes in a header, where a quote or a line break would end the value
    // early. Where char is signed, bytes above 127 are negative and become "_" too.
    for (char& c : shown) {
      if (c == '"' || c < ' ') c = '_';
    }
    res.set_header("Content-Disposition", "inline; filename=\"" + shown + "\"");
    res.set_content(text, content_type_of(name));
  });
}
