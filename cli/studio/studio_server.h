// The web server of vireloom studio: the page and its API over one StudioSession.
//
// It is a door into the user's machine, so: it listens on 127.0.0.1 unless an address is given
// explicitly; every request must carry the random token of the printed address; a request whose
// Host or Origin header names anything but this server is refused (a page elsewhere, or a name
// rebound to this machine, cannot drive it); before any of that, every client is held to the
// transport's bounds (http_server.h); values go through the host's own parser of --set values;
// files are written only inside the output folder, under names the user chose. Every error is
// JSON with a message, bytes that are not UTF-8 shown as \xNN.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "confined_dir.h"
#include "frame_pattern.h"
#include "http_server.h"
#include "studio_render_job.h"
#include "studio_session.h"

struct StudioServerOptions {
  std::string listen = "127.0.0.1";
  int port = 0;           // 0: any free port
  std::string out_dir = ".";
  std::string program;    // vireloom itself, for whole-clip renders
  std::string module;     // --module, passed on to those renders
  std::string glyphs;     // --glyphs (the session's pack, which the renders follow)
  std::string token;      // empty: a fresh random one
  HttpLimits limits;      // of every client: head, body, times, connections
};

class StudioServer {
 public:
  StudioServer();
  ~StudioServer();  // stops
  StudioServer(const StudioServer&) = delete;
  StudioServer& operator=(const StudioServer&) = delete;

  // Binds and starts serving on threads of its own; false with a reason.
  bool start(StudioSession& session, const StudioServerOptions& options, std::string& error);
  void stop();

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // http://127.0.0.1:PORT/?token=TOKEN
  std::string address() const;
  HttpCounters counters() const;

 private:
  // The routes: a table of method, path and handler.
  void add_routes();
  // Every request before its route: Host, Origin and token; false with the refusal.
  bool gate(const HttpRequest& req, HttpResponse& res) const;

  // One handler per route.
  void page(const HttpRequest& req, HttpResponse& res);
  void get_state(const HttpRequest& req, HttpResponse& res);
  void get_status(const HttpRequest& req, HttpResponse& res);
  void post_set(const HttpRequest& req, HttpResponse& res);
  void get_frame(const HttpRequest& req, HttpResponse& res);
  void get_sheet(const HttpRequest& req, HttpResponse& res);
  void get_header(const HttpRequest& req, HttpResponse& res);
  void get_export(const HttpRequest& req, HttpResponse& res);
  void save_preset(const HttpRequest& req, HttpResponse& res);
  void load_preset(const HttpRequest& req, HttpResponse& res);
  void post_gpu(const HttpRequest& req, HttpResponse& res);
  void start_render(const HttpRequest& req, HttpResponse& res);
  void render_status(const HttpRequest& req, HttpResponse& res);
  void stop_render(const HttpRequest& req, HttpResponse& res);
  void get_file(const HttpRequest& req, HttpResponse& res);
  void get_fonts(const HttpRequest& req, HttpResponse& res);
  void make_glyphs(const HttpRequest& req, HttpResponse& res);

  // The session's state, with the error when not ok (a 400 then).
  void send_state(HttpResponse& res, bool ok, const std::string& error);
  // A name /api/file hands out from now on.
  void remember_written(const std::string& name);
  // The checks of a whole-clip render before it starts (see start_render); false with the
  // refusal sent.
  bool render_allowed(const std::string& name, bool force, FramePattern& pattern, HttpResponse& res);
  bool frames_free(const FramePattern& pattern, bool force, HttpResponse& res);
  std::vector<std::string> render_arguments(const std::string& name, const std::string& preset_path, bool force) const;

  // Host must name this server exactly; Origin, when sent, must be exactly its page's.
  bool allowed(const std::string& host_header, const std::string* origin) const;
  // Whether a name the user gave is a name inside the output folder, and its path there (for
  // messages: files are opened through out_root_); false with the refusal.
  bool inside_out_dir(const std::string& name, std::string& path, std::string& error) const;

  std::unique_ptr<HttpServer> server_;
  StudioSession* session_ = nullptr;
  StudioServerOptions options_;
  std::string out_dir_;  // canonical
  // The output folder, held from the start: every file of it is opened through this, never
  // by path, and without following links.
  ConfinedDir out_root_;
  std::string temp_dir_;
  std::string token_;
  int port_ = 0;
  StudioRenderJob render_job_;
  std::mutex files_lock_;
  std::set<std::string> written_;  // names this server wrote, which /api/file hands out
  std::mutex sheets_lock_;
  std::map<std::pair<uint64_t, long>, std::vector<unsigned char>> sheets_;  // by pack version and set
  std::mutex make_lock_;  // one pack is made at a time: it takes every processor
};

// A fresh random token: 32 hex digits from the system's random source.
std::string studio_token();

// Whether an address is a loopback address (127.0.0.0/8, ::1, localhost).
bool is_loopback_address(const std::string& address);
