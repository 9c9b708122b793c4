// The studio's HTTP API, served in this process on a free loopback port: the doors it keeps
// shut (token, Host and Origin, body size, names outside the output folder), the host's own
// messages for bad values, previews superseded mid-render, and whole-clip renders.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "http_client.h"
#include "image_read.h"
#include "render_plan.h"
#include "run_command.h"
#include "sample_pack.h"
#include "studio_server.h"
#include "studio_session.h"

namespace fs = std::filesystem;

namespace {

struct Studio {
  StudioSession session;
  StudioServer server;
  fs::path out;
  std::unique_ptr<HttpClient> client;

  // fps: as vireloom studio --fps takes it.
  explicit Studio(const std::string& name, int width = 320, int height = 180,
                  const std::string& render_module = VL_MODULE_PATH, const std::string& fps = "24",
                  const std::string& glyphs = "", size_t body_bytes = 4096) {
    out = scratch_dir(name);
    StudioSetup setup;
    setup.render.size = std::to_string(width) + "x" + std::to_string(height);
    setup.render.module = VL_MODULE_PATH;
    setup.render.fps = fps;
    setup.render.glyphs = glyphs;
    std::string error;
    if (!session.open(setup, error)) throw std::runtime_error(error);
    StudioServerOptions options;
    options.out_dir = out.string();
    options.program = VIRELOOM_EXE;
    options.module = render_module;
    options.glyphs = glyphs;
    options.limits.body_bytes = body_bytes;
    if (!server.start(session, options, error)) throw std::runtime_error(error);
    client = std::make_unique<HttpClient>("127.0.0.1", server.port());
    client->set_timeout(120);
  }
  std::string path(const std::string& p) const {
    return p + (p.find('?') == std::string::npos ? "?" : "&") + "token=" + server.token();
  }
  HttpAnswer get(const std::string& p, const HttpHeaders& h = {}) { return client->get(path(p), h); }
  HttpAnswer post(const std::string& p, const std::string& body, const char* type = "text/plain") {
    return client->post(path(p), body, type);
  }
  json::Value post_json(const std::string& p, const json::Value& body, int& status) {
    auto r = post(p, body.dump(), "application/json");
    status = r ? r.status : -1;
    json::Value v;
    std::string error;
    if (r) json::parse(r.body, v, error);
    return v;
  }
  std::string value_of(const std::string& name) {
    const json::Value st = session.state();
    for (const json::Value& p : st["params"]) {
      if (p["name"] == name) return p["value"].get<std::string>();
    }
    return "";
  }
};

// The "error" of a JSON answer, or a note that the answer is not one.
std::string error_of(const HttpAnswer& r) {
  json::Value v;
  std::string error;
  if (r.header("Content-Type") != "application/json" || !json::parse(r.body, v, error) || !v.is_object() ||
      !v.contains("error") || !v["error"].is_string())
    return "(not a JSON error: " + r.header("Content-Type") + " " + r.body.substr(0, 80) + ")";
  return v["error"].get<std::string>();
}

// The token with one character changed at position i (to another hex digit).
std::string changed_at(std::string t, size_t i) {
  t[i] = t[i] == '0' ? '1' : '0';
  return t;
}

TEST(StudioApi, EveryRequestNeedsTheToken) {
  Studio s("token");
  HttpClient& c = *s.client;
  const std::string token = s.server.token();
  ASSERT_EQ(token.size(), 32u);
  // Every character counts, and only the whole token opens.
  const std::string wrong[] = {
      std::string(token.size(), '0'), changed_at(token, 0), changed_at(token, 13), changed_at(token, 31),
      token.substr(0, 31),  token + "0", "", token.substr(1),
  };
  for (const char* p : {"/", "/api/state", "/api/frame?n=0", "/api/export", "/api/fonts", "/nothing-here"}) {
    SCOPED_TRACE(p);
    const std::string sep = std::string(p).find('?') == std::string::npos ? "?" : "&";
    auto none = c.get(p);
    ASSERT_TRUE(none) << none.error;
    EXPECT_EQ(none.status, 403);
    EXPECT_EQ(error_of(none), "refused: the address needs its token (the one vireloom studio printed)");
    for (const std::string& t : wrong) {
      SCOPED_TRACE("token=" + t);
      auto r = c.get(p + sep + "token=" + t);
      ASSERT_TRUE(r) << r.error;
      EXPECT_EQ(r.status, 403);
    }
    // Cache-Control and nosniff are on refusals too.
    EXPECT_EQ(none.header("Cache-Control"), "no-store");
    EXPECT_EQ(none.header("X-Content-Type-Options"), "nosniff");
  }
  for (const std::string& t : wrong) {
    auto posted = c.post("/api/set?token=" + t, "Palette=Fire", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted.status, 403);
    auto made = c.post("/api/glyphs?token=" + t, R"({"font": "f.ttf", "text": "AB", "name": "N"})", "application/json");
    ASSERT_TRUE(made);
    EXPECT_EQ(made.status, 403);
  }
  EXPECT_EQ(s.value_of("Palette"), "Classic Green");
  auto page = s.get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Vireloom Studio</title>"), std::string::npos);
  EXPECT_EQ(page.body.find("@STUDIO_"), std::string::npos);  // style and script are inside
  EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");
  EXPECT_NE(page.header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(s.server.address(), "http://127.0.0.1:" + std::to_string(s.server.port()) + "/?token=" + token);
}

TEST(StudioApi, OnlyItsOwnHostAndOrigin) {
  Studio s("host");
  const std::string port = std::to_string(s.server.port());
  const std::string self = "http://127.0.0.1:" + port;
  struct Case {
    std::string host;
    std::optional<std::string> origin;  // none: no Origin header
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, std::nullopt, 200},
      {"localhost:" + port, std::nullopt, 200},
      {"127.0.0.1:" + port, self, 200},
      {"evil.example:" + port, std::nullopt, 403},          // a name rebound to this machine
      {"127.0.0.1:" + port, "http://evil.example", 403},  // another site's page
      {"127.0.0.1:" + port, "http://localhost:" + port, 403},
      {"127.0.0.1:1", std::nullopt, 403},
      {"127.0.0.1", std::nullopt, 403},
      {"127.0.0.1:" + port + "8", std::nullopt, 403},       // a longer port
      {"127.0.0.1:0" + port, std::nullopt, 403},
      {"127.0.0.1:" + port, "null", 403},
      {"127.0.0.1:" + port, self + "8", 403},               // a page on a longer port
      {"127.0.0.1:" + port, self.substr(0, self.size() - 1), 403},  // on a shorter one
      {"127.0.0.1:" + port, self + "/", 403},               // with a path
      {"127.0.0.1:" + port, "https://127.0.0.1:" + port, 403},      // another scheme
      {"127.0.0.1:" + port, self + ".evil.example", 403},
      {"127.0.0.1:" + port, "http://127.0.0.1", 403},
      {"127.0.0.1:" + port, "", 403},                       // an Origin header, empty
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.host + " / " + k.origin.value_or("(no Origin)"));
    HttpHeaders h{{"Host", k.host}};
    if (k.origin) h.emplace_back("Origin", *k.origin);
    auto r = s.client->post(s.path("/api/set"), "Palette=Fire", "text/plain", h);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.status, k.status);
    if (k.status == 403) {
      EXPECT_EQ(error_of(r), "refused: this server answers only its own page");
    }
  }
}

TEST(StudioApi, BadValuesGetTheHostsMessagesAndChangeNothing) {
  Studio s("values");
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"Layer Count=99", "Layer Count must be a whole number from 1 to 16"},
      {"Character Size=abc", "Character Size takes a number from 1 to 4000, not \"abc\""},
      {"Character Size=0.5", "Character Size must be a number from 1 to 4000"},
      {"Loop=maybe", "Loop is a checkbox: on or off, not \"maybe\""},
      {"Head Color=300,0,0", "Head Color is a colour: #RRGGBB or R,G,B with channels 0 to 255, not \"300,0,0\""},
      {"Direction=Sideways",
       "Direction has no item \"Sideways\"; its items are \"Down (Waterfall)\", \"Up\", \"Left\", \"Right\", "
       "\"Toward Camera (Z)\", \"Away from Camera (Z)\""},
      {"Nope=1", "unknown parameter \"Nope\""},
      {"Density", "\"Density\" is not of the form Name=Value"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    auto r = s.post("/api/set", k.line);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.status, 400);
    json::Value st;
    std::string error;
    ASSERT_TRUE(json::parse(r.body, st, error)) << error;
    EXPECT_EQ(st["error"], k.message);
  }
  EXPECT_EQ(s.value_of("Layer Count"), "4");
  EXPECT_EQ(s.value_of("Character Size"), "26");
  // A request is applied whole or not at all: a bad line leaves the lines before it unapplied,
  // and the answer shows the values as they stay.
  auto enabled = [](const json::Value& st, const std::string& name) {
    for (const json::Value& p : st["params"]) {
      if (p["name"] == name) return p["enabled"].get<bool>();
    }
    ADD_FAILURE() << "no " << name;
    return false;
  };
  auto r = s.post("/api/set", "Depth of Field=Custom\nDensity=101");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.status, 400);
  json::Value st;
  std::string error;
  ASSERT_TRUE(json::parse(r.body, st, error));
  EXPECT_EQ(st["error"], "Density must be a number from 1 to 100");
  EXPECT_EQ(s.value_of("Depth of Field"), "Off");
  EXPECT_FALSE(enabled(st, "Aperture"));
  r = s.post("/api/set", "Glow=77\nNope=1\nPalette=Fire");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(s.value_of("Glow"), "35");
  EXPECT_EQ(s.value_of("Palette"), "Classic Green");
  // A good request: every line applied, and the effect's enabled states follow.
  r = s.post("/api/set", "Depth of Field=Custom\n\r\nGlow=77\r\n");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(json::parse(r.body, st, error));
  EXPECT_EQ(s.value_of("Depth of Field"), "Custom");
  EXPECT_EQ(s.value_of("Glow"), "77");
  EXPECT_TRUE(enabled(st, "Aperture"));
  EXPECT_FALSE(enabled(st, "Head Color"));
  // Requests that are not what they claim.
  int status = 0;
  s.post_json("/api/gpu", json::Value::array(), status);
  EXPECT_EQ(status, 400);
  for (const char* bad : {"/api/frame?n=-1", "/api/frame?n=1&next=-1", "/api/frame?n=1&next=two"}) {
    auto frame = s.get(bad);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame.status, 400) << bad;
  }
  auto preset = s.post("/api/preset/load", "{\"Palette\": \"Nope\"}", "application/json");
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset.status, 400);
  EXPECT_EQ(s.value_of("Depth of Field"), "Custom");  // a refused preset leaves the values as they were
}

TEST(StudioApi, OversizedBodiesAreRefused) {
  Studio s("body");
  const std::string big = "Palette=Fire\n" + std::string(8192, '\n');
  auto r = s.post("/api/set", big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(s.value_of("Palette"), "Classic Green");
  auto ok = s.post("/api/set", "Palette=Fire");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.status, 200);
}

// Heads over the bounds are refused before they end, bodies over the limit too when chunked (the
// token admits them that far), each with a JSON message; nothing of them is applied and the
// studio answers the next request as ever.
TEST(StudioApi, OversizedRequestsAreRefusedEarly) {
  Studio s("oversized");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.server.port()) + "\r\n";
  std::string lines;
  for (int i = 0; i < 65; ++i) lines += "X-" + std::to_string(i) + ": 1\r\n";
  std::string chunks;
  for (int i = 0; i < 8; ++i) chunks += "400\r\nPalette=Fire\n" + std::string(1024 - 13, '\n') + "\r\n";
  struct Case {
    std::string request;  // nothing more is sent
    int status;
    std::string message;
  } cases[] = {
      {"GET " + s.path("/api/state") + " HTTP/1.1\r\n" + host + lines + "\r\n", 431,
       "the request has more than 64 header lines"},
      {"GET " + s.path("/api/state") + " HTTP/1.1\r\n" + host + "X: " + std::string(40000, 'h'), 431,
       "the request's headers are larger than 32768 bytes"},
      {"GET /api/state?token=" + std::string(9000, 't') + " HTTP/1.1\r\n", 414,
       "the request line is longer than 8192 bytes"},
      {"POST " + s.path("/api/set") + " HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" + chunks, 413,
       "the body is larger than 4096 bytes"},
      {"POST " + s.path("/api/set") + " HTTP/1.1\r\n" + host + "Content-Length: 4097\r\n\r\nPalette=Fire\n", 413,
       "the body is larger than 4096 bytes"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request.substr(0, 70));
    const int fd = http_connect(s.server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(http_send_all(fd, k.request));
    const HttpAnswer r = http_read_answer(fd, 30);
    close(fd);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(error_of(r), k.message);
    const HttpAnswer next = s.get("/api/status");
    EXPECT_EQ(next.status, 200) << next.error;
  }
  EXPECT_EQ(s.value_of("Palette"), "Classic Green");
  // Chunked within the limit is a body like any other.
  const int fd = http_connect(s.server.port());
  ASSERT_TRUE(http_send_all(fd, "POST " + s.path("/api/set") + " HTTP/1.1\r\n" + host +
                                    "Transfer-Encoding: chunked\r\n\r\n8\r\nPalette=\r\n4\r\nFire\r\n0\r\n\r\n"));
  EXPECT_EQ(http_read_answer(fd, 30).status, 200);
  close(fd);
  EXPECT_EQ(s.value_of("Palette"), "Fire");
}

// 32 clients that send a request's head a byte at a time and 16 that send nothing stay
// connected (none knows the token), and the page's requests are answered all the while.
TEST(StudioApi, SlowClientsDoNotStarveThePage) {
  Studio s("slow");
  const int port = s.server.port();
  std::vector<int> slow, idle;
  for (int i = 0; i < 32; ++i) slow.push_back(http_connect(port));
  for (int i = 0; i < 16; ++i) idle.push_back(http_connect(port));
  const std::string drip = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: " +
                           std::string(400, 's');
  HttpDripper dripper(slow, drip, 25);
  double slowest = 0;
  for (int i = 0; i < 12; ++i) {
    HttpClient c("127.0.0.1", port);
    c.set_timeout(60);
    const auto t0 = std::chrono::steady_clock::now();
    const HttpAnswer r = i % 3 == 0   ? c.get(s.path("/api/state"))
                         : i % 3 == 1 ? c.get(s.path("/api/frame?n=" + std::to_string(i) + "&scale=4"))
                                      : c.get(s.path("/api/status"));
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_EQ(r.status, 200) << r.error;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const HttpCounters seen = s.server.counters();
  dripper.stop();
  EXPECT_GE(seen.open, 48u);  // the slow and idle clients were there all along
  EXPECT_EQ(seen.evicted, 0u);
  // A generous bound: it shows that nothing waited for the slow clients, not how fast it is.
  EXPECT_LT(slowest, 1.0);
  for (int fd : slow) close(fd);
  for (int fd : idle) close(fd);
}

// Bytes that are not UTF-8, in values, names or the address: a 400 with a JSON message that
// shows them as \xNN, and nothing applied. UTF-8 text goes on to the host's own messages.
TEST(StudioApi, BytesThatAreNotUtf8AreRefusedWithAMessage) {
  Studio s("utf8");
  struct Case {
    std::string method, path, body;
    std::string message;
  } cases[] = {
      {"POST", "/api/set", "Speed=\xc3", "the values are not UTF-8 text: Speed=\\xc3"},
      {"POST", "/api/set", "Glow=77\n\xff=1", "the values are not UTF-8 text: Glow=77\n\\xff=1"},
      {"POST", "/api/set", "Speed=\xc0\xaf", "the values are not UTF-8 text: Speed=\\xc0\\xaf"},  // overlong
      {"POST", "/api/set", "Speed=\xed\xa0\x80", "the values are not UTF-8 text: Speed=\\xed\\xa0\\x80"},  // surrogate
      {"POST", "/api/set", "Speed=\xf4\x90\x80\x80", "the values are not UTF-8 text: Speed=\\xf4\\x90\\x80\\x80"},
      // UTF-8 reaches the host's parser, which names it in its message.
      {"POST", "/api/set", "Speed=\xc3\xa9", "Speed (cells per sec) takes a number from 0.1 to 2000, not \"\xc3\xa9\""},
      {"GET", "/api/file?name=%ff", "", "the address is not UTF-8 text: name=\\xff"},
      {"GET", "/api/frame?n=%c3", "", "the address is not UTF-8 text: n=\\xc3"},
      {"GET", "/api/state?%fe=1", "", "the address is not UTF-8 text: \\xfe=1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path + " " + k.body);
    const HttpAnswer r = k.method == "POST" ? s.post(k.path, k.body) : s.get(k.path);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), k.message);
  }
  // JSON bodies that are not UTF-8: the parser's message, itself made printable.
  for (const std::string path : {"/api/preset/load", "/api/preset/save", "/api/render", "/api/gpu", "/api/glyphs"}) {
    SCOPED_TRACE(path);
    const HttpAnswer r = s.post(path, "{\"name\": \"\xff.json\"}", "application/json");
    EXPECT_EQ(r.status, 400);
    const std::string message = error_of(r);
    EXPECT_EQ(message.rfind("the ", 0), 0u) << message;
    EXPECT_NE(message.find("not JSON"), std::string::npos) << message;
  }
  EXPECT_EQ(s.value_of("Glow"), "35");
  EXPECT_EQ(s.value_of("Speed (cells per sec)"), "14");
}

TEST(StudioApi, PresetsAreSavedOnlyInsideTheOutputFolder) {
  Studio s("save");
  const fs::path elsewhere = scratch_dir("save-elsewhere");
  fs::create_symlink(elsewhere, s.out / "link");
  const std::string dir = fs::canonical(s.out).string();
  for (const std::string name : {"../escape.json", "/tmp/escape.json", "a/../../escape.json", "",
                                 "..", "sub\\..\\x.json"}) {
    SCOPED_TRACE(name);
    int status = 0;
    const json::Value r = s.post_json("/api/preset/save", {{"name", name}}, status);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(r["error"], "\"" + name + "\" is not a name inside the output folder " + dir);
  }
  {
    int status = 0;
    const json::Value r = s.post_json("/api/preset/save", {{"name", "link/escape.json"}}, status);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(r["error"], "\"link\" in \"link/escape.json\" is a link, and links inside the output folder " + dir +
                              " are not followed");
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(s.out.parent_path() / "escape.json"));

  int status = 0;
  s.post_json("/api/preset/save", {{"name", "look.txt"}}, status);
  EXPECT_EQ(status, 400);
  ASSERT_EQ(s.post("/api/set", "Palette=Fire\nLayer Count=7").status, 200);
  const json::Value saved = s.post_json("/api/preset/save", {{"name", "looks/fire.json"}}, status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(saved["path"], dir + "/looks/fire.json");
  // No overwrite without asking.
  const json::Value again = s.post_json("/api/preset/save", {{"name", "looks/fire.json"}}, status);
  EXPECT_EQ(status, 409);
  EXPECT_TRUE(again["exists"].get<bool>());
  s.post_json("/api/preset/save", {{"name", "looks/fire.json"}, {"force", true}}, status);
  EXPECT_EQ(status, 200);
  // The file is a preset of every value, and the link hands it out.
  auto file = s.get("/api/file?name=looks/fire.json");
  ASSERT_TRUE(file);
  EXPECT_EQ(file.status, 200);
  json::Value doc;
  std::string error;
  ASSERT_TRUE(json::parse(file.body, doc, error)) << error;
  EXPECT_EQ(doc["Palette"], "Fire");
  EXPECT_EQ(doc["Layer Count"], 7);
  EXPECT_EQ(doc["Loop"], true);
  EXPECT_EQ(doc["Head Color"], json::Value::array({217, 255, 224}));
  EXPECT_EQ(doc.size(), 59u);
  auto other = s.get("/api/file?name=../save-elsewhere");
  ASSERT_TRUE(other);
  EXPECT_EQ(other.status, 404);
  // Loading it elsewhere gives the same values back.
  ASSERT_EQ(s.post("/api/set", "Palette=Ice\nLayer Count=2").status, 200);
  ASSERT_EQ(s.post("/api/preset/load", file.body, "application/json").status, 200);
  EXPECT_EQ(s.value_of("Palette"), "Fire");
  EXPECT_EQ(s.value_of("Layer Count"), "7");
}

// With --glyphs the pack's set is in the Character Set popup with its sheet, its previews are
// vireloom render's frames with the pack, and the exports carry the pack.
TEST(StudioApi, APacksSetIsChosenPreviewedAndExported) {
  const fs::path dir = scratch_dir("pack_files");
  const fs::path pack = dir / "title.vlglyphs";
  {
    const std::vector<unsigned char> bytes = glyph_pack_bytes(copied_pack_glyphs({812, 813, 814, 815}));
    std::ofstream(pack, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  Studio s("pack", 320, 180, VL_MODULE_PATH, "24", pack.string());
  std::string items;
  const json::Value state = s.session.state();
  for (const json::Value& p : state["params"]) {
    if (p["name"] == std::string("Character Set")) items = p["items"].dump();
  }
  EXPECT_NE(items.find("\"Mix: All Sets\",\"Title\"]"), std::string::npos) << items;
  auto sheet = s.get("/api/sheet?set=23");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet.status, 200);
  EXPECT_EQ(sheet.header("Content-Type"), "image/png");
  EXPECT_EQ(s.get("/api/sheet?set=24").status, 400);

  ASSERT_EQ(s.post("/api/set", "Character Set=Title").status, 200);
  auto frame = s.get("/api/frame?n=9&scale=1");
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame.status, 200);
  std::ofstream(s.out / "preview.png", std::ios::binary) << frame.body;
  json::Value e;
  std::string error;
  ASSERT_TRUE(json::parse(s.get("/api/export").body, e, error));
  const std::string command = e["command"].get<std::string>();
  EXPECT_NE(command.find(" --glyphs " + pack.string()), std::string::npos) << command;
  EXPECT_NE(e["frei0r"]["ffmpeg"]["settings"].get<std::string>().find("Glyph Pack=" + pack.string() + ";"),
            std::string::npos);
  // the exported command renders the preview
  const CommandResult r = run_command(std::string(VIRELOOM_EXE) + command.substr(8) + " --quiet --frames 9-9 --out " +
                                      (s.out / "r_%04d.png").string());
  ASSERT_EQ(r.code, 0) << r.err;
  LoadedImage a, b;
  ASSERT_TRUE(read_image((s.out / "preview.png").string(), a, error)) << error;
  ASSERT_TRUE(read_image((s.out / "r_0009.png").string(), b, error)) << error;
  EXPECT_EQ(a.rgba, b.rgba);
}

TEST(StudioApi, ExportsTheCommandLineAndTheFrei0rSettings) {
  Studio s("export");
  ASSERT_EQ(s.post("/api/set", "Palette=Fire\nLayer Count=7\nLoop=off\nTrail Color=#102030").status, 200);
  auto r = s.get("/api/export");
  ASSERT_TRUE(r);
  json::Value e;
  std::string error;
  ASSERT_TRUE(json::parse(r.body, e, error));
  EXPECT_EQ(e["command"],
            "vireloom render --size 320x180 --fps 24 --set Palette=Fire --set 'Layer Count=7' --set "
            "'Trail Color=16,32,48' --set Loop=off");
  // Each host's own form of the same pairs, with the clip's rate; its command line renders the
  // clip: the size, the rate, and 5 s of frames, as Loop is off.
  EXPECT_EQ(e["frei0r"]["ffmpeg"]["settings"],
            "Time Scale=0.001;Frame Rate=24;Palette=Fire;Layer Count=7;Trail Color=16,32,48;Loop=off");
  EXPECT_EQ(e["frei0r"]["mlt"]["settings"],
            "Frame Rate: 24; Palette: Fire; Layer Count: 7; Trail Color: 16,32,48; Loop: off");
  const std::string ffmpeg = e["frei0r"]["ffmpeg"]["command"].get<std::string>();
  const std::string melt = e["frei0r"]["mlt"]["command"].get<std::string>();
  for (const std::string part : {"frei0r_src=size=320x180:framerate=24:", "filter_params='Time Scale=0.001;Frame Rate=24;",
                                 " -frames:v 120 "})
    EXPECT_NE(ffmpeg.find(part), std::string::npos) << part << " in " << ffmpeg;
  for (const std::string part : {"melt frei0r.vireloom_rain out=119 \"Settings=Frame Rate: 24; Palette: Fire;",
                                 " width=320 height=180 frame_rate_num=24 frame_rate_den=1 "})
    EXPECT_NE(melt.find(part), std::string::npos) << part << " in " << melt;

  // Keyframes of a loaded preset stay keyframes in the preset and the command line; the frei0r
  // string, which holds one value a parameter, takes the value at frame 0.
  ASSERT_EQ(s.post("/api/preset/load", R"({"Character Size": [[0, 10], [2.5, 40]]})", "application/json").status, 200);
  ASSERT_TRUE(json::parse(s.get("/api/export").body, e, error));
  EXPECT_EQ(e["command"], "vireloom render --size 320x180 --fps 24 --set 'Character Size=[[0.0,10.0],[2.5,40.0]]'");
  EXPECT_EQ(e["frei0r"]["ffmpeg"]["settings"], "Time Scale=0.001;Frame Rate=24;Character Size=10");
  EXPECT_EQ(e["frei0r"]["mlt"]["settings"], "Frame Rate: 24; Character Size: 10");
  EXPECT_EQ(e["preset"]["Character Size"], json::Value::array({json::Value::array({0.0, 10.0}), json::Value::array({2.5, 40.0})}));
  EXPECT_EQ(s.value_of("Palette"), "Classic Green");  // loading starts from the defaults
}

TEST(StudioApi, ASupersededPreviewStopsItsRender) {
  // A heavy look, so the first frame is still rendering when the second request comes.
  Studio s("supersede", 1920, 1080);
  ASSERT_EQ(s.post("/api/set", "Antialiasing=Ultra (9x)\nLayer Count=16\nDepth of Field=Custom\nAperture=200").status, 200);
  auto first = std::async(std::launch::async, [&] {
    HttpClient c("127.0.0.1", s.server.port());
    c.set_timeout(120);
    auto r = c.get(s.path("/api/frame?n=5"));
    return std::make_pair(r.status, r.body);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!s.session.rendering() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(s.session.rendering());
  auto next = s.post("/api/set", "Palette=Fire");
  ASSERT_TRUE(next);
  EXPECT_EQ(next.status, 200);
  const auto [status, body] = first.get();
  EXPECT_EQ(status, 409);
  json::Value v;
  std::string error;
  ASSERT_TRUE(json::parse(body, v, error)) << body;
  EXPECT_TRUE(v["superseded"].get<bool>());
  EXPECT_EQ(v["effect_result"], 517);  // the effect stopped, asked through the abort callback
  // The next frame renders with the new value.
  EXPECT_EQ(s.session.render(5, 4).outcome, StudioFrame::rendered);
}

// A playing page names the frame it will ask for next, which renders ahead while the last one
// is sent. Whatever comes between, a request gets the frame a fresh session renders for its
// values, number and resolution, and the frame ahead only when it is exactly that frame.
TEST(StudioApi, AFrameRenderedAheadIsHandedOutOnlyForItsFrameAndValues) {
  StudioSetup setup;
  setup.render.size = "160x90";
  setup.render.module = VL_MODULE_PATH;
  std::map<std::string, std::vector<uint8_t>> fresh_frames;
  const auto fresh = [&](const std::string& values, long n, int downsample) {
    std::vector<uint8_t>& rgba = fresh_frames[values + "@" + std::to_string(n) + "/" + std::to_string(downsample)];
    if (rgba.empty()) {
      StudioSession ref;
      std::string error;
      EXPECT_TRUE(ref.open(setup, error) && ref.set(values, error)) << error;
      rgba = ref.render(n, downsample).rgba;
    }
    return rgba;
  };
  // The stale frame would show: the values below change frame 11.
  ASSERT_NE(fresh("", 11, 1), fresh("Palette=Fire", 11, 1));
  ASSERT_NE(fresh("", 11, 1), fresh("Palette=Ice", 11, 1));
  struct Case {
    const char* what;
    std::function<void(StudioSession&)> between;
    long n;
    int downsample;
    bool ahead;
    const char* values;
  };
  const Case cases[] = {
      {"nothing between", [](StudioSession&) {}, 11, 1, true, ""},
      {"a value changed", [](StudioSession& s) { std::string e; EXPECT_TRUE(s.set("Palette=Fire", e)) << e; }, 11, 1, false,
       "Palette=Fire"},
      {"a preset loaded",
       [](StudioSession& s) { std::string e; EXPECT_TRUE(s.load_preset(json::Value{{"Palette", "Ice"}}, e)) << e; }, 11, 1,
       false, "Palette=Ice"},
      {"another frame asked for first", [](StudioSession& s) { EXPECT_FALSE(s.render(12, 1).ahead); }, 11, 1, false, ""},
      {"a stopped render", [](StudioSession& s) { s.supersede(); }, 11, 1, false, ""},
      {"another frame", [](StudioSession&) {}, 13, 1, false, ""},
      {"another resolution", [](StudioSession&) {}, 11, 2, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StudioSession s;
    std::string error;
    ASSERT_TRUE(s.open(setup, error)) << error;
    ASSERT_EQ(s.render(10, 1, 11).outcome, StudioFrame::rendered);
    c.between(s);
    const StudioFrame f = s.render(c.n, c.downsample);
    ASSERT_EQ(f.outcome, StudioFrame::rendered);
    EXPECT_EQ(f.ahead, c.ahead);
    EXPECT_TRUE(f.rgba == fresh(c.values, c.n, c.downsample)) << "not the frame of its values";
    // Handed out or passed over, it is gone.
    const StudioFrame again = s.render(11, 1);
    EXPECT_FALSE(again.ahead);
    EXPECT_TRUE(again.rgba == fresh(c.values, 11, 1)) << "not the frame of its values";
  }
}

// Playing on: each frame handed out ahead renders the next one named, and each is the frame.
TEST(StudioApi, PlayingFramesComeAheadOneAfterAnother) {
  Studio s("ahead-chain");
  ASSERT_EQ(s.post("/api/set", "Palette=Fire").status, 200);
  std::vector<std::string> pngs;
  for (long n = 20; n < 24; ++n) {
    const HttpAnswer r = s.get("/api/frame?scale=2&n=" + std::to_string(n) + "&next=" + std::to_string(n + 1));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("X-Rendered-Ahead"), n == 20 ? "0" : "1") << n;
    pngs.push_back(r.body);
  }
  // The same bytes as each frame asked for alone.
  for (long n = 20; n < 24; ++n) {
    const HttpAnswer r = s.get("/api/frame?scale=2&n=" + std::to_string(n));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("X-Rendered-Ahead"), "0");
    EXPECT_EQ(r.body, pngs[static_cast<size_t>(n - 20)]) << n;
  }
}

// A value change while a request waits for the frame rendering ahead supersedes that request
// as it supersedes any frame in progress; it never gets the frame of the old values.
TEST(StudioApi, AValueChangeSupersedesAFrameRenderingAhead) {
  // A heavy look, so the frame ahead is still rendering when the change comes.
  Studio s("ahead-supersede", 1280, 720);
  std::string error;
  ASSERT_TRUE(s.session.set("Antialiasing=Ultra (9x)\nLayer Count=16\nDepth of Field=Custom\nAperture=200", error));
  ASSERT_EQ(s.session.render(5, 2, 6).outcome, StudioFrame::rendered);
  auto waiting = std::async(std::launch::async, [&] { return s.session.render(6, 2); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!s.session.rendering() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(s.session.set("Palette=Fire", error)) << error;
  const StudioFrame f = waiting.get();
  EXPECT_FALSE(f.ahead);
  if (f.outcome == StudioFrame::rendered) {
    // The waiting call came only after the change (a slow thread start): then it rendered the
    // new values itself.
    EXPECT_TRUE(f.rgba == s.session.render(6, 2).rgba) << "not the frame of the new values";
  } else {
    EXPECT_EQ(f.outcome, StudioFrame::superseded);
  }
  const StudioFrame next = s.session.render(6, 4);
  EXPECT_EQ(next.outcome, StudioFrame::rendered);
  EXPECT_FALSE(next.ahead);
}

// A preview frame is the frame vireloom render writes for the same values: same bytes.
TEST(StudioApi, PreviewFrameEqualsTheRenderedFrame) {
  Studio s("same");
  ASSERT_EQ(s.post("/api/set", "Palette=Fire\nTrail Falloff=1.4\nHue Shift=33.3").status, 200);
  auto frame = s.get("/api/frame?n=17&scale=1");
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame.status, 200);
  int status = 0;
  s.post_json("/api/preset/save", {{"name", "p.json"}}, status);
  ASSERT_EQ(status, 200);
  const fs::path preview = s.out / "preview.png";
  {
    std::ofstream(preview, std::ios::binary) << frame.body;
  }
  const CommandResult r = run_command(std::string(VIRELOOM_EXE) + " render --quiet --size 320x180 --frames 17-17 --preset " +
                                      (s.out / "p.json").string() + " --out " + (s.out / "r_%04d.png").string());
  ASSERT_EQ(r.code, 0) << r.err;
  LoadedImage a, b;
  std::string error;
  ASSERT_TRUE(read_image(preview.string(), a, error)) << error;
  ASSERT_TRUE(read_image((s.out / "r_0017.png").string(), b, error)) << error;
  EXPECT_EQ(a.width, 320);
  EXPECT_EQ(a.rgba, b.rgba);
  // Half resolution is the effect's downsample: half the pixels each way.
  auto half = s.get("/api/frame?n=17&scale=2");
  ASSERT_TRUE(half);
  std::ofstream(s.out / "half.png", std::ios::binary) << half.body;
  ASSERT_TRUE(read_image((s.out / "half.png").string(), a, error));
  EXPECT_EQ(a.width, 160);
  EXPECT_EQ(a.height, 90);
}

TEST(StudioApi, RendersTheClipIntoTheOutputFolder) {
  Studio s("clip", 160, 90);
  ASSERT_EQ(s.post("/api/set", "Loop Duration (sec)=0.5").status, 200);
  int status = 0;
  json::Value r = s.post_json("/api/render", {{"name", "../clip_%04d.png"}}, status);
  EXPECT_EQ(status, 400);
  r = s.post_json("/api/render", {{"name", "clip/f_%04d.png"}}, status);
  ASSERT_EQ(status, 200) << r.dump();
  json::Value st;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto g = s.get("/api/render");
    ASSERT_TRUE(g);
    std::string error;
    ASSERT_TRUE(json::parse(g.body, st, error));
  } while (st["state"] == "running" && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(st["state"], "done") << st.dump();
  EXPECT_EQ(st["done"], 12);
  EXPECT_EQ(st["total"], 12);
  EXPECT_EQ(st["file"], "clip/f_0000.png");
  EXPECT_TRUE(fs::exists(s.out / "clip" / "f_0011.png"));
  EXPECT_FALSE(fs::exists(s.out / "clip" / "f_0012.png"));
  auto link = s.get("/api/file?name=clip/f_0000.png");
  ASSERT_TRUE(link);
  EXPECT_EQ(link.status, 200);
  EXPECT_EQ(link.header("Content-Type"), "image/png");
  // Nothing is overwritten without asking.
  r = s.post_json("/api/render", {{"name", "clip/f_%04d.png"}}, status);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(r["error"], "f_0000.png already exists");
}

// The pixels of a PNG file or answer body, saved to `file` first when it is a body.
LoadedImage png_pixels(const fs::path& file, const std::string* body = nullptr) {
  if (body) std::ofstream(file, std::ios::binary) << *body;
  LoadedImage image;
  std::string error;
  EXPECT_TRUE(read_image(file.string(), image, error)) << error;
  return image;
}

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";

// A DejaVu font copied into dir (package fonts-dejavu-core, which scripts/setup.sh installs).
void copy_font(const std::string& font, const fs::path& dir, const std::string& as = "") {
  const fs::path from = fs::path(kDejaVu) / font;
  ASSERT_TRUE(fs::exists(from)) << from << " is missing: install fonts-dejavu-core";
  fs::copy_file(from, dir / (as.empty() ? font : as), fs::copy_options::overwrite_existing);
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> character_sets(StudioSession& session) {
  const json::Value state = session.state();
  for (const json::Value& p : state["params"]) {
    if (p["name"] == std::string("Character Set")) return p["items"].get<std::vector<std::string>>();
  }
  return {};
}

std::vector<std::string> packs_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().string().find(".vlglyphs") != std::string::npos) names.push_back(e.path().filename().string());
  }
  return names;
}

json::Value finished_render(Studio& s) {
  json::Value st;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto g = s.get("/api/render");
    std::string error;
    if (!g || !json::parse(g.body, st, error)) return json::Value{{"state", "no answer"}};
  } while (st["state"] == "running" && std::chrono::steady_clock::now() < deadline);
  return st;
}

// A font of the output folder makes a pack from the page: the file is glyphs --make's, byte for
// byte; the session takes it with the values kept and its set chosen; the preview is vireloom
// render's frame with that pack, and the exports and the whole-clip render carry it.
TEST(StudioApi, APackMadeFromAFontOfTheOutputFolderIsTakenWithTheValuesKept) {
  Studio s("make_pack", 160, 90);
  copy_font("DejaVuSansMono-Bold.ttf", s.out);
  copy_font("DejaVuSans.ttf", s.out, "Sans.otf");
  fs::create_directories(s.out / "fonts");
  copy_font("DejaVuSerif.ttf", s.out / "fonts");
  fs::create_symlink(fs::path(kDejaVu) / "DejaVuSerif.ttf", s.out / "linked.ttf");
  std::ofstream(s.out / "notes.txt") << "not a font";
  auto fonts = s.get("/api/fonts");
  ASSERT_TRUE(fonts);
  ASSERT_EQ(fonts.status, 200);
  EXPECT_EQ(fonts.body, R"({"fonts":["DejaVuSansMono-Bold.ttf","Sans.otf"]})");

  ASSERT_EQ(s.post("/api/set", "Palette=Fire\nLayer Count=7\nLoop Duration (sec)=0.5").status, 200);
  int status = 0;
  const json::Value made =
      s.post_json("/api/glyphs", {{"font", "DejaVuSansMono-Bold.ttf"}, {"text", "VIRELOOM 2027"}, {"name", "Title"}},
                  status);
  ASSERT_EQ(status, 200) << made.dump();
  EXPECT_EQ(made["made"], "Title.vlglyphs");
  EXPECT_EQ(made["glyphs"], 10);
  std::vector<std::string> sets = character_sets(s.session);
  ASSERT_EQ(sets.size(), 24u);
  EXPECT_EQ(sets.back(), "Title");
  EXPECT_EQ(s.value_of("Character Set"), "Title");
  EXPECT_EQ(s.value_of("Palette"), "Fire");
  EXPECT_EQ(s.value_of("Layer Count"), "7");
  EXPECT_EQ(s.value_of("Loop Duration (sec)"), "0.5");
  auto state = s.get("/api/state");
  EXPECT_NE(state.body.find("\"glyph_pack\":\"Title.vlglyphs\""), std::string::npos);

  const fs::path pack = fs::canonical(s.out / "Title.vlglyphs");
  const CommandResult maker = run_command(std::string(VIRELOOM_EXE) + " glyphs --make " + (s.out / "cli.vlglyphs").string() +
                                          " --font " + kDejaVu + "DejaVuSansMono-Bold.ttf --text 'VIRELOOM 2027' --name Title");
  ASSERT_EQ(maker.code, 0) << maker.err;
  const std::string bytes = file_bytes(pack);
  EXPECT_GT(bytes.size(), 1000000u);
  EXPECT_TRUE(bytes == file_bytes(s.out / "cli.vlglyphs"));
  std::string error;

  auto sheet = s.get("/api/sheet?set=23");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet.status, 200);
  auto frame = s.get("/api/frame?n=9&scale=1");
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame.status, 200);
  const LoadedImage preview = png_pixels(s.out / "preview.png", &frame.body);
  s.post_json("/api/preset/save", {{"name", "p.json"}}, status);
  ASSERT_EQ(status, 200);
  const CommandResult r = run_command(std::string(VIRELOOM_EXE) + " render --quiet --size 160x90 --frames 9-9 --glyphs " +
                                      pack.string() + " --preset " + (s.out / "p.json").string() +
                                      " --set 'Character Set=Title' --out " + (s.out / "r_%04d.png").string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(preview.rgba, png_pixels(s.out / "r_0009.png").rgba);

  json::Value e;
  ASSERT_TRUE(json::parse(s.get("/api/export").body, e, error));
  EXPECT_NE(e["command"].get<std::string>().find(" --glyphs " + pack.string() + " "), std::string::npos) << e["command"];
  EXPECT_NE(e["frei0r"]["ffmpeg"]["settings"].get<std::string>().find("Glyph Pack=" + pack.string() + ";"),
            std::string::npos);
  // The whole clip renders with the pack the session took.
  s.post_json("/api/render", {{"name", "clip/f_%04d.png"}}, status);
  ASSERT_EQ(status, 200);
  const json::Value done = finished_render(s);
  ASSERT_EQ(done["state"], "done") << done.dump();
  EXPECT_EQ(preview.rgba, png_pixels(s.out / "clip" / "f_0009.png").rgba);

  // The name is taken: only when asked is it replaced, and then the session has the new pack.
  const json::Value again =
      s.post_json("/api/glyphs", {{"font", "Sans.otf"}, {"text", "αβγ"}, {"name", "Title"}}, status);
  EXPECT_EQ(status, 409);
  EXPECT_TRUE(again["exists"].get<bool>());
  EXPECT_TRUE(bytes == file_bytes(pack));
  s.post_json("/api/glyphs", {{"font", "Sans.otf"}, {"text", "αβγ"}, {"name", "Title"}, {"force", true}}, status);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(character_sets(s.session).size(), 24u);
  auto greek_sheet = s.get("/api/sheet?set=23");
  ASSERT_EQ(greek_sheet.status, 200);
  EXPECT_NE(greek_sheet.body, sheet.body);  // the sheet of this pack's set, not the last one's
  auto greek = s.get("/api/frame?n=9&scale=1");
  ASSERT_EQ(greek.status, 200);
  EXPECT_NE(png_pixels(s.out / "greek.png", &greek.body).rgba, preview.rgba);
  // Another pack takes the place of the last: its set alone follows the built-in ones.
  s.post_json("/api/glyphs", {{"font", "Sans.otf"}, {"text", "+-*/"}, {"name", "Signs"}}, status);
  ASSERT_EQ(status, 200);
  sets = character_sets(s.session);
  ASSERT_EQ(sets.size(), 24u);
  EXPECT_EQ(sets.back(), "Signs");
  EXPECT_EQ(s.value_of("Character Set"), "Signs");
  EXPECT_EQ(s.value_of("Palette"), "Fire");
}

// What the maker or the output folder refuses comes back with its message, and no pack is
// written nor taken.
TEST(StudioApi, APackThatCannotBeMadeSaysWhyAndWritesNothing) {
  Studio s("make_refused", 160, 90, VL_MODULE_PATH, "24", "", 64 * 1024);
  copy_font("DejaVuSansMono.ttf", s.out, "Mono.ttf");
  fs::create_directories(s.out / "sub");
  copy_font("DejaVuSansMono.ttf", s.out / "sub", "Mono.ttf");
  fs::create_symlink(fs::path(kDejaVu) / "DejaVuSansMono.ttf", s.out / "linked.ttf");
  std::ofstream(s.out / "notes.ttf") << "not a font";
  std::ofstream(s.out / "notes.txt") << "not a font";
  const std::string dir = fs::canonical(s.out).string();
  const std::string outside = std::string(kDejaVu) + "DejaVuSansMono.ttf";
  std::string many;
  for (int i = 0; i < 4097; ++i) many += 'A';
  struct Case {
    std::string font, text, name, message;
  } cases[] = {
      {outside, "AB", "N", "\"" + outside + "\": a font is a file directly in the output folder " + dir},
      {"../make_refused/Mono.ttf", "AB", "N",
       "\"../make_refused/Mono.ttf\": a font is a file directly in the output folder " + dir},
      {"sub/Mono.ttf", "AB", "N", "\"sub/Mono.ttf\": a font is a file directly in the output folder " + dir},
      {"", "AB", "N", "choose a font file of the output folder"},
      {"Missing.ttf", "AB", "N", "\"Missing.ttf\" does not exist"},
      {"linked.ttf", "AB", "N", "\"linked.ttf\" is a link, and links inside the output folder " + dir + " are not followed"},
      {"notes.ttf", "AB", "N", "notes.ttf: not a font file FreeType reads"},
      {"notes.txt", "AB", "N", "\"notes.txt\" is not a font file's name (.ttf, .otf, .ttc, .t1 or .pfb)"},
      {"sub", "AB", "N", "\"sub\" is not a font file's name (.ttf, .otf, .ttc, .t1 or .pfb)"},
      {"Mono.ttf", "", "N", "no characters to draw (white space is left out)"},
      {"Mono.ttf", " \t\n", "N", "no characters to draw (white space is left out)"},
      {"Mono.ttf", "A\x01", "N", "the text holds the control character U+0001"},
      {"Mono.ttf", many, "N", "the text has 4097 characters; a pack holds at most 4096"},
      {"Mono.ttf", "A\xe4\xb8\x80", "N", "the font has no U+4E00 '\xe4\xb8\x80' (Mono.ttf)"},
      {"Mono.ttf", "AB", "Katakana", "the set name \"Katakana\" is taken by a built-in set"},
      {"Mono.ttf", "AB", "", "the set needs a name"},
      {"Mono.ttf", "AB", "a/b", "\"a/b\" cannot name a file in the output folder (a/b.vlglyphs)"},
      {"Mono.ttf", "AB", "a\\b", "\"a\\b\" cannot name a file in the output folder (a\\b.vlglyphs)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.font + " | " + k.name + " | " + k.text.substr(0, 20));
    int status = 0;
    const json::Value r = s.post_json("/api/glyphs", {{"font", k.font}, {"text", k.text}, {"name", k.name}}, status);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(r["error"], k.message);
  }
  EXPECT_TRUE(packs_in(s.out).empty());
  EXPECT_EQ(character_sets(s.session).size(), 23u);
  EXPECT_EQ(s.session.glyph_pack(), "");
}

// A pack taken while frames render, ahead too, and values change: every answer is a frame or a
// superseded one, and afterwards frames are the new pack's.
TEST(StudioApi, APackIsTakenWhileFramesRenderAndValuesChange) {
  Studio s("make_busy", 320, 180);
  copy_font("DejaVuSans.ttf", s.out);
  std::atomic<bool> done{false};
  std::atomic<int> frames{0}, bad{0};
  auto player = std::async(std::launch::async, [&] {
    HttpClient c("127.0.0.1", s.server.port());
    c.set_timeout(120);
    for (long n = 0; !done.load() || frames.load() < 3; ++n) {
      auto r = c.get(s.path("/api/frame?n=" + std::to_string(n % 48) + "&next=" + std::to_string((n + 1) % 48)));
      if (r && (r.status == 200 || r.status == 409)) ++frames; else ++bad;
    }
  });
  auto changer = std::async(std::launch::async, [&] {
    HttpClient c("127.0.0.1", s.server.port());
    c.set_timeout(120);
    for (int i = 0; !done.load() || i < 3; ++i) {
      auto r = c.post(s.path("/api/set"), i % 2 ? "Layer Count=5" : "Layer Count=6", "text/plain");
      if (!r || r.status != 200) ++bad;
      auto sheet = c.get(s.path("/api/sheet?set=" + std::to_string(i % 23)));
      if (!sheet || sheet.status != 200) ++bad;
    }
  });
  int status = 0;
  for (const char* name : {"One", "Two"}) {
    const json::Value r = s.post_json("/api/glyphs", {{"font", "DejaVuSans.ttf"}, {"text", "ABC"}, {"name", name}}, status);
    EXPECT_EQ(status, 200) << r.dump();
  }
  done = true;
  player.get();
  changer.get();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(character_sets(s.session).back(), "Two");
  EXPECT_EQ(s.value_of("Character Set"), "Two");
  EXPECT_EQ(s.session.render(3, 2).outcome, StudioFrame::rendered);
}

// The rain moves smoothly and fast, so frames a few microseconds apart differ: at 29.97 fps a
// frame of 1/29.97 s instead of 1001/30000 s is 10 microseconds off by frame 300.
constexpr const char* kMovingRain = "Motion=Smooth\nSpeed (cells per sec)=2000";

// At every rate, a preview frame is vireloom render's frame of that number at that rate, as the
// user types the rate and as the exported command line names it.
TEST(StudioApi, PreviewFramesAreTheRendersAtEveryRate) {
  for (const std::string fps : {"29.97", "30000/1001", "24", "2997/100"}) {
    SCOPED_TRACE(fps);
    std::string dir = "rate-" + fps;
    std::replace(dir.begin(), dir.end(), '/', '_');
    Studio s(dir, 160, 90, VL_MODULE_PATH, fps);
    ASSERT_EQ(s.post("/api/set", kMovingRain).status, 200);
    const HttpAnswer frame = s.get("/api/frame?n=300");
    ASSERT_EQ(frame.status, 200) << frame.body;
    const LoadedImage preview = png_pixels(s.out / "preview.png", &frame.body);
    ASSERT_EQ(preview.width, 160);
    json::Value e;
    std::string error;
    ASSERT_TRUE(json::parse(s.get("/api/export").body, e, error)) << error;
    const std::string exported = e["command"].get<std::string>();
    ASSERT_EQ(exported.rfind("vireloom render ", 0), 0u) << exported;
    const struct {
      std::string name, line;
    } renders[] = {
        {"typed", std::string(VIRELOOM_EXE) + " render --size 160x90 --fps " + fps +
                      " --set Motion=Smooth --set 'Speed (cells per sec)=2000'"},
        {"exported", VIRELOOM_EXE + exported.substr(std::string("vireloom").size())},
    };
    for (const auto& r : renders) {
      SCOPED_TRACE(r.line);
      const CommandResult c = run_command(r.line + " --quiet --module " VL_MODULE_PATH " --frames 300 --out " +
                                          (s.out / (r.name + "_%04d.png")).string());
      ASSERT_EQ(c.code, 0) << c.err;
      EXPECT_EQ(png_pixels(s.out / (r.name + "_0300.png")).rgba, preview.rgba);
    }
  }
}

// The whole clip that the studio renders is at its rate too: its frames are the previews.
TEST(StudioApi, TheClipIsRenderedAtTheStudiosRate) {
  Studio s("clip-rate", 160, 90, VL_MODULE_PATH, "29.97");
  ASSERT_EQ(s.post("/api/set", std::string(kMovingRain) + "\nLoop Duration (sec)=0.5").status, 200);
  int status = 0;
  const json::Value r = s.post_json("/api/render", {{"name", "f_%04d.png"}}, status);
  ASSERT_EQ(status, 200) << r.dump();
  json::Value st;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string error;
    ASSERT_TRUE(json::parse(s.get("/api/render").body, st, error));
  } while (st["state"] == "running" && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(st["state"], "done") << st.dump();
  ASSERT_EQ(st["total"], 15);  // 0.5 s at 29.97 fps
  for (const int n : {1, 14}) {
    SCOPED_TRACE(n);
    const HttpAnswer frame = s.get("/api/frame?n=" + std::to_string(n));
    ASSERT_EQ(frame.status, 200) << frame.body;
    char name[32];
    std::snprintf(name, sizeof name, "f_%04d.png", n);
    EXPECT_EQ(png_pixels(s.out / name).rgba, png_pixels(s.out / "preview.png", &frame.body).rgba);
  }
}

bool ffmpeg_has_frei0r() {
  const CommandResult r = run_command("ffmpeg -hide_banner -filters");
  return r.code == 0 && r.out.find(" frei0r_src ") != std::string::npos;
}

// The largest difference of two 8-bit straight RGBA pictures, the one from a PNG.
int max_difference(const std::string& raw, const LoadedImage& png) {
  if (raw.size() != png.rgba.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < raw.size(); ++i)
    most = std::max(most, std::abs(static_cast<unsigned char>(raw[i]) - static_cast<int>(std::lround(png.rgba[i] * 255.0f))));
  return most;
}

// The exported ffmpeg command line, run as a user runs it (with raw frames instead of its
// ProRes file, which is lossy), renders the studio's previews in ffmpeg with the plug-in: the
// values, the size, the exact rate and the clip's length get through ffmpeg's parsing, and its
// millisecond times land on the clip's frames. The rain is fast, so a frame a millisecond off
// differs everywhere.
TEST(StudioApi, TheFfmpegExportRendersThePreviews) {
  if (std::string(VL_FREI0R_DIR).empty()) GTEST_SKIP() << "built without the frei0r plug-ins";
  if (!ffmpeg_has_frei0r()) GTEST_SKIP() << "no ffmpeg with frei0r";
  const int w = 160, h = 90;
  Studio s("ffmpeg-export", w, h, VL_MODULE_PATH, "29.97");
  ASSERT_EQ(s.post("/api/set", std::string(kMovingRain) + "\nLoop Duration (sec)=0.4\nPalette=Fire\nTrail Falloff=2.25")
                .status,
            200);
  json::Value e;
  std::string error;
  ASSERT_TRUE(json::parse(s.get("/api/export").body, e, error)) << error;
  std::string command = e["frei0r"]["ffmpeg"]["command"].get<std::string>();
  const size_t output = command.find(" -c:v ");
  ASSERT_EQ(command.rfind("ffmpeg ", 0), 0u) << command;
  ASSERT_NE(output, std::string::npos) << command;
  const fs::path raw = s.out / "rain.raw";
  command = "FREI0R_PATH='" VL_FREI0R_DIR "' ffmpeg -hide_banner -loglevel error" + command.substr(6, output - 6) +
            " -f rawvideo -pix_fmt rgba -y '" + raw.string() + "'";
  const CommandResult r = run_command(command);
  ASSERT_EQ(r.code, 0) << command << "\n" << r.err;
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const size_t frame_bytes = static_cast<size_t>(w) * h * 4;
  ASSERT_EQ(bytes.size(), 12 * frame_bytes) << "0.4 s at 29.97 fps is 12 frames";
  for (const size_t n : {size_t{1}, size_t{6}, size_t{11}}) {
    SCOPED_TRACE(n);
    const HttpAnswer frame = s.get("/api/frame?n=" + std::to_string(n));
    ASSERT_EQ(frame.status, 200) << frame.body;
    EXPECT_EQ(max_difference(bytes.substr(n * frame_bytes, frame_bytes), png_pixels(s.out / "preview.png", &frame.body)), 0);
  }
}

// A preset writes a float slider's value as the effect reads it, by the float's shortest text
// (the default 1.4f as 1.4), and any other value exactly; loaded again, it gives the same values,
// the same exports, and the same file.
TEST(StudioApi, PresetNumbersAreTheirShortestTextsAndReadBack) {
  Studio s("numbers");
  ASSERT_EQ(s.post("/api/set", "Change Rate (per sec)=0.3\nCharacter Size=26.123456789\nHue Shift=33.3").status, 200);
  int status = 0;
  s.post_json("/api/preset/save", {{"name", "numbers.json"}}, status);
  ASSERT_EQ(status, 200);
  const std::string written = s.get("/api/file?name=numbers.json").body;
  for (const std::string member : {"\"Trail Falloff\": 1.4,", "\"Change Rate (per sec)\": 0.3,",
                                   "\"Character Size\": 26.123456789,", "\"Hue Shift\": 33.3,",
                                   "\"Layer Count\": 4,"})
    EXPECT_NE(written.find(member), std::string::npos) << member << " in\n" << written;

  json::Value before, after;
  std::string error;
  ASSERT_TRUE(json::parse(s.get("/api/export").body, before, error)) << error;
  const json::Value state = s.session.state();
  ASSERT_EQ(s.post("/api/set", "Trail Falloff=3\nChange Rate (per sec)=1").status, 200);
  ASSERT_EQ(s.post("/api/preset/load", written, "application/json").status, 200);
  ASSERT_TRUE(json::parse(s.get("/api/export").body, after, error)) << error;
  EXPECT_EQ(after, before);  // the default Trail Falloff stays out of the command line too
  EXPECT_EQ(s.session.state(), state);
  s.post_json("/api/preset/save", {{"name", "again.json"}}, status);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(s.get("/api/file?name=again.json").body, written);
}

// A name vireloom render would refuse, or one that reads like an option, is refused before
// anything starts; a render that fails once started reports the command's own reason.
TEST(StudioApi, ARenderThatCannotWorkSaysWhy) {
  Studio s("render-fails", 160, 90, "/nonexistent/Vireloom.so");
  struct Case {
    std::string name, message;  // message: its end
  } cases[] = {
      {"r.txt", "r.txt: the name must end in .png, .exr, .mp4, .mov or .webm"},
      {"clip_%04d.mp4", "a video is one file; leave the frame number out of " + fs::canonical(s.out).string() +
                            "/clip_%04d.mp4"},
      {"-r.png", "\"-r.png\": a name of a render does not start with -"},
      {"frames/-f_%04d.png", "\"frames/-f_%04d.png\": a name of a render does not start with -"},
      {"--force.png", "\"--force.png\": a name of a render does not start with -"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int status = 0;
    const json::Value r = s.post_json("/api/render", {{"name", k.name}}, status);
    EXPECT_EQ(status, 400);
    const std::string message = r["error"].get<std::string>();
    ASSERT_GE(message.size(), k.message.size()) << message;
    EXPECT_EQ(message.substr(message.size() - k.message.size()), k.message);
    const HttpAnswer st = s.get("/api/render");
    EXPECT_NE(st.body.find("\"state\":\"idle\""), std::string::npos) << st.body;
  }
  EXPECT_TRUE(fs::is_empty(s.out));
  // This one starts, and vireloom render cannot load the module it was given.
  int status = 0;
  json::Value r = s.post_json("/api/render", {{"name", "f_%04d.png"}}, status);
  ASSERT_EQ(status, 200) << r.dump();
  json::Value st;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string error;
    ASSERT_TRUE(json::parse(s.get("/api/render").body, st, error));
  } while (st["state"] == "running" && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(st["state"], "failed");
  EXPECT_EQ(st["message"].get<std::string>().rfind("cannot load the effect module: /nonexistent/Vireloom.so: ", 0), 0u)
      << st.dump();
}

}  // namespace

namespace {

// vireloom studio's own options, refused before any server starts.
TEST(StudioCommand, RefusesBadOptions) {
  struct Case {
    std::string args, says;
  } cases[] = {
      {"--port 0", "vireloom: --port takes 1 to 65535, not 0"},
      {"--port 80x", "vireloom: --port takes 1 to 65535, not 80x"},
      {"--size 0x0", "vireloom: --size takes WxH, as 1920x1080, not 0x0"},
      {"--fps -1", "vireloom: --fps takes a number above 0 and up to 1000, or N/D as 30000/1001, not -1"},
      {"--out-dir /nonexistent/folder", "vireloom: --out-dir /nonexistent/folder is not a folder"},
      {"--preset /nonexistent/p.json", "vireloom: cannot read the preset /nonexistent/p.json"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args);
    const CommandResult r = run_command(std::string(VIRELOOM_EXE) + " studio --module " VL_MODULE_PATH " " + k.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err.rfind(k.says, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const CommandResult help = run_command(std::string(VIRELOOM_EXE) + " studio --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("usage: vireloom studio", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--listen ADDR"), std::string::npos);
}

}  // namespace

namespace {

// "OpenCL" renders the preview on the machine's OpenCL device (PoCL here): the same frames, to
// the runtime's rounding (its exp2, log2, sin and cos are a few ulp off the C library's, which
// turns a rare 8-bit sample by one).
TEST(StudioApi, OpenClGivesTheSameFrames) {
  Studio s("gpu");
  int status = 0;
  json::Value r = s.post_json("/api/gpu", {{"on", true}}, status);
  if (!s.session.gpu_available()) {
    EXPECT_EQ(status, 400);
    EXPECT_EQ(r["error"], "no OpenCL device is available");
    return;
  }
  ASSERT_EQ(status, 200) << r.dump();
  EXPECT_TRUE(r["gpu"].get<bool>());
  ASSERT_EQ(s.post("/api/set", "Palette=Synthwave\nDepth of Field=Custom").status, 200);
  auto gpu = s.get("/api/frame?n=30");
  ASSERT_TRUE(gpu);
  ASSERT_EQ(gpu.status, 200);
  EXPECT_EQ(gpu.header("X-On-Gpu"), "1");
  s.post_json("/api/gpu", {{"on", false}}, status);
  ASSERT_EQ(status, 200);
  auto cpu = s.get("/api/frame?n=30");
  ASSERT_TRUE(cpu);
  EXPECT_EQ(cpu.header("X-On-Gpu"), "0");
  LoadedImage a, b;
  std::string error;
  std::ofstream(s.out / "gpu.png", std::ios::binary) << gpu.body;
  std::ofstream(s.out / "cpu.png", std::ios::binary) << cpu.body;
  ASSERT_TRUE(read_image((s.out / "gpu.png").string(), a, error)) << error;
  ASSERT_TRUE(read_image((s.out / "cpu.png").string(), b, error)) << error;
  ASSERT_EQ(a.rgba.size(), b.rgba.size());
  size_t differing = 0;
  float most = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) {
    const float d = std::fabs(a.rgba[i] - b.rgba[i]);
    differing += d > 0;
    most = std::max(most, d);
  }
  EXPECT_LE(most, 1.5f / 255);
  EXPECT_LE(differing, a.rgba.size() / 1000);
}

}  // namespace
