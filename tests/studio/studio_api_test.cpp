// The studio's HTTP API, served in this process on a free loopback port: the doors it keeps
// shut (token, Host and Origin, body size, names outside the output folder), the host's own
// messages for bad values, previews superseded mid-render, and whole-clip renders.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "image_read.h"
#include "run_command.h"
#include "studio_server.h"
#include "studio_session.h"

namespace fs = std::filesystem;

namespace {

// One running studio for one test: a session, the server on top of it, an output folder and a
// client. The server is given the session by the constructor, and since members are destroyed in
// reverse order, the client and the server go before the session does. Each test passes its own
// folder name, so their files stay apart.
struct Studio {
  StudioSession session;
  StudioServer server;
  fs::path out;
  std::unique_ptr<httplib::Client> client;

  explicit Studio(const std::string& name, int width = 320, int height = 180) {
    out = scratch_dir(name);
    StudioSetup setup;
    setup.width = width;
    setup.height = height;
    setup.module = VL_MODULE_PATH;
    std::string error;
    // The session has to be open before the server starts on it. A constructor cannot use ASSERT,
    // so a failure is thrown and googletest reports it as a failure of that test.
    if (!session.open(setup, error)) throw std::runtime_error(error);
    StudioServerOptions options;
    options.out_dir = out.string();
    options.program = VIRELOOM_EXE;
    options.module = VL_MODULE_PATH;
    // Small on purpose of the body test: OversizedBodiesAreRefused sends more than this, and the
    // other tests have to keep their bodies below it.
    options.body_limit = 4096;
    if (!server.start(session, options, error)) throw std::runtime_error(error);
    // The port is known only after start. The long read timeout leaves room for frames that are
    // rendered while the request waits.
    client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    client->set_read_timeout(120, 0);
  }
  // Adds the token with whichever separator fits: "/api/state" gets "?token=", while
  // "/api/frame?n=5" gets "&token=". Tests that want a refusal for a missing token use the client
  // directly.
  std::string path(const std::string& p) const {
    return p + (p.find('?') == std::string::npos ? "?" : "&") + "token=" + server.token();
  }
  httplib::Result get(const std::string& p, const httplib::Headers& h = {}) { return client->Get(path(p), h); }
  httplib::Result post(const std::string& p, const std::string& body, const char* type = "text/plain") {
    return client->Post(path(p), body, type);
  }
  // Sets status to -1 when no answer came at all. A body that does not parse is not reported here,
  // so callers check status before they rely on the returned value.
  json::Value post_json(const std::string& p, const json::Value& body, int& status) {
    auto r = post(p, body.dump(), "application/json");
    status = r ? r->status : -1;
    json::Value v;
    std::string error;
    if (r) json::parse(r->body, v, error);
    return v;
  }
  // Reads the session directly instead of asking over HTTP, so a test can tell whether a refused
  // request changed something. Values come as text, "4" and not 4, and an unknown name gives an
  // empty string.
  std::string value_of(const std::string& name) {
    const json::Value st = session.state();
    for (const json::Value& p : st["params"]) {
      if (p["name"] == name) return p["value"].get<std::string>();
    }
    return "";
  }
};

TEST(StudioApi, EveryRequestNeedsTheToken) {
  Studio s("token");
  httplib::Client& c = *s.client;
  // The page itself is in the list along with the API paths, one of them with a query of its own.
  for (const char* p : {"/", "/api/state", "/api/frame?n=0", "/api/export"}) {
    SCOPED_TRACE(p);
    auto none = c.Get(p);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 403);
    EXPECT_EQ(none->body, "refused: the address needs its token (the one vireloom studio printed)");
    // The wrong token has the length of the real one, so a comparison of lengths alone would not
    // refuse it.
    auto wrong = c.Get(std::string(p) + (std::string(p).find('?') == std::string::npos ? "?" : "&") +
                       "token=" + std::string(s.server.token().size(), '0'));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 403);
  }
  // A refused POST must also leave no trace, so the palette is read back and has to be the default
  // still.
  auto posted = c.Post("/api/set", "Palette=Fire", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 403);
  EXPECT_EQ(s.value_of("Palette"), "Classic Green");
  auto page = s.get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Vireloom Studio</title>"), std::string::npos);
  EXPECT_EQ(page->body.find("@STUDIO_"), std::string::npos);  // style and script are inside
  EXPECT_EQ(s.server.address(), "http://127.0.0.1:" + std::to_string(s.server.port()) + "/?token=" + s.server.token());
}

// Every request here carries the right token and reaches the same loopback port; only the headers
// differ. A 403 therefore comes from the Host or Origin check and not from the token.
TEST(StudioApi, OnlyItsOwnHostAndOrigin) {
  Studio s("host");
  const std::string port = std::to_string(s.server.port());
  struct Case {
    std::string host, origin;
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, "", 200},
      {"localhost:" + port, "", 200},
      {"127.0.0.1:" + port, "http://127.0.0.1:" + port, 200},
      {"evil.example:" + port, "", 403},          // a name rebound to this machine
      {"127.0.0.1:" + port, "http://evil.example", 403},  // another site's page
      {"127.0.0.1:" + port, "http://localhost:" + port, 403},
      {"127.0.0.1:1", "", 403},
      {"127.0.0.1", "", 403},
      {"127.0.0.1:" + port, "null", 403},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.host + " / " + k.origin);
    // Setting Host here replaces the one the client would fill in from its address.
    httplib::Headers h{{"Host", k.host}};
    if (!k.origin.empty()) h.emplace("Origin", k.origin);
    auto r = s.client->Post(s.path("/api/set").c_str(), h, "Palette=Fire", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    if (k.status == 403) {
      EXPECT_EQ(r->body, "refused: this server answers only its own page");
    }
  }
}

TEST(StudioApi, BadValuesGetTheHostsMessagesAndChangeNothing) {
  Studio s("values");
  // Each line goes out as a request of its own and fails in its own way: out of range, not a
  // number, not an item of the list, an unknown name, or no equals sign. The messages are compared
  // in full, so rewording one means changing it here.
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
    EXPECT_EQ(r->status, 400);
    // The 400 answer is a JSON document with the message under "error"; the check further down
    // finds the parameters in the same document.
    json::Value st;
    std::string error;
    ASSERT_TRUE(json::parse(r->body, st, error)) << error;
    EXPECT_EQ(st["error"], k.message);
  }
  EXPECT_EQ(s.value_of("Layer Count"), "4");
  EXPECT_EQ(s.value_of("Character Size"), "26");
  // Good lines before a bad one stay applied; the answer carries the effect's enabled states.
  auto r = s.post("/api/set", "Depth of Field=Custom\nDensity=101");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(s.value_of("Depth of Field"), "Custom");
  json::Value st;
  std::string error;
  ASSERT_TRUE(json::parse(r->body, st, error));
  for (const json::Value& p : st["params"]) {
    if (p["name"] == "Aperture") {
      EXPECT_TRUE(p["enabled"].get<bool>());
    }
    if (p["name"] == "Head Color") {
      EXPECT_FALSE(p["enabled"].get<bool>());
    }
  }
  // Requests that are not what they claim.
  int status = 0;
  // An array where the endpoint expects an object with "on" has to give a 400.
  s.post_json("/api/gpu", json::Value::array(), status);
  EXPECT_EQ(status, 400);
  auto frame = s.get("/api/frame?n=-1");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->status, 400);
  // A successful load starts from the defaults, so Depth of Field still being Custom shows that
  // the refusal came before that reset.
  auto preset = s.post("/api/preset/load", "{\"Palette\": \"Nope\"}", "application/json");
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->status, 400);
  EXPECT_EQ(s.value_of("Depth of Field"), "Custom");  // a refused preset leaves the values as they were
}

TEST(StudioApi, OversizedBodiesAreRefused) {
  Studio s("body");
  // 13 bytes of a valid line and 8192 newlines make 8205, over the limit of 4096. Because the
  // first line is valid, an unchanged palette shows that none of the body was applied.
  const std::string big = "Palette=Fire\n" + std::string(8192, '\n');
  auto r = s.post("/api/set", big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(s.value_of("Palette"), "Classic Green");
  // The same setting in a short body goes through, so the refusal was about size and the server
  // still answers afterwards.
  auto ok = s.post("/api/set", "Palette=Fire");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST(StudioApi, PresetsAreSavedOnlyInsideTheOutputFolder) {
  Studio s("save");
  const fs::path elsewhere = scratch_dir("save-elsewhere");
  // link/escape.json looks like a name inside the folder but leads out of it, so a check on the
  // text of the path alone would let it pass.
  fs::create_symlink(elsewhere, s.out / "link");
  // The server's message gives the resolved folder, so the expected text needs the canonical path
  // in case the scratch folder is reached through a link.
  const std::string dir = fs::canonical(s.out).string();
  // The names climb out directly, by an absolute path, after entering a subfolder, through the
  // link, or with backslashes, which are ordinary characters in a POSIX file name. The empty name
  // and ".." name no file at all.
  for (const std::string name : {"../escape.json", "/tmp/escape.json", "a/../../escape.json", "link/escape.json", "",
                                 "..", "sub\\..\\x.json"}) {
    SCOPED_TRACE(name);
    int status = 0;
    const json::Value r = s.post_json("/api/preset/save", {{"name", name}}, status);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(r["error"], "\"" + name + "\" is not a name inside the output folder " + dir);
  }
  // The status alone would not show a file written before the refusal, so both places an escape
  // could land are looked at.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(s.out.parent_path() / "escape.json"));

  int status = 0;
  // This name is inside the folder and is refused all the same; the names accepted below end in
  // .json.
  s.post_json("/api/preset/save", {{"name", "look.txt"}}, status);
  EXPECT_EQ(status, 400);
  ASSERT_EQ(s.post("/api/set", "Palette=Fire\nLayer Count=7")->status, 200);
  // The test does not create the looks folder, so saving has to.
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
  EXPECT_EQ(file->status, 200);
  json::Value doc;
  std::string error;
  ASSERT_TRUE(json::parse(file->body, doc, error)) << error;
  // The file holds typed JSON, a number, a boolean and an array of channels, where value_of gives
  // text.
  EXPECT_EQ(doc["Palette"], "Fire");
  EXPECT_EQ(doc["Layer Count"], 7);
  EXPECT_EQ(doc["Loop"], true);
  EXPECT_EQ(doc["Head Color"], json::Value::array({217, 255, 224}));
  // One entry for each parameter, so this count changes whenever the effect gains or loses one.
  EXPECT_EQ(doc.size(), 59u);
  auto other = s.get("/api/file?name=../save-elsewhere");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  // Loading it elsewhere gives the same values back.
  ASSERT_EQ(s.post("/api/set", "Palette=Ice\nLayer Count=2")->status, 200);
  ASSERT_EQ(s.post("/api/preset/load", file->body, "application/json")->status, 200);
  EXPECT_EQ(s.value_of("Palette"), "Fire");
  EXPECT_EQ(s.value_of("Layer Count"), "7");
}

// Exports list only what differs from the defaults: four settings here, out of the 59 a saved
// preset holds. They do not come in the order they were set, as Trail Color was sent last but
// stands before Loop. The colour #102030 becomes 16,32,48, and a setting with a space in its name
// is quoted for the shell.
TEST(StudioApi, ExportsTheCommandLineAndTheFrei0rSettings) {
  Studio s("export");
  ASSERT_EQ(s.post("/api/set", "Palette=Fire\nLayer Count=7\nLoop=off\nTrail Color=#102030")->status, 200);
  auto r = s.get("/api/export");
  ASSERT_TRUE(r);
  json::Value e;
  std::string error;
  ASSERT_TRUE(json::parse(r->body, e, error));
  EXPECT_EQ(e["command"],
            "vireloom render --size 320x180 --fps 24 --set Palette=Fire --set 'Layer Count=7' --set "
            "'Trail Color=16,32,48' --set Loop=off");
  EXPECT_EQ(e["frei0r"], "Palette=Fire;Layer Count=7;Trail Color=16,32,48;Loop=off");

  // Keyframes of a loaded preset stay keyframes in the preset and the command line; the frei0r
  // string, which holds one value a parameter, takes the value at frame 0.
  ASSERT_EQ(s.post("/api/preset/load", R"({"Character Size": [[0, 10], [2.5, 40]]})", "application/json")->status, 200);
  ASSERT_TRUE(json::parse(s.get("/api/export")->body, e, error));
  EXPECT_EQ(e["command"], "vireloom render --size 320x180 --fps 24 --set 'Character Size=[[0.0,10.0],[2.5,40.0]]'");
  EXPECT_EQ(e["frei0r"], "Character Size=10");
  EXPECT_EQ(e["preset"]["Character Size"], json::Value::array({json::Value::array({0.0, 10.0}), json::Value::array({2.5, 40.0})}));
  EXPECT_EQ(s.value_of("Palette"), "Classic Green");  // loading starts from the defaults
}

TEST(StudioApi, ASupersededPreviewStopsItsRender) {
  // A heavy look, so the first frame is still rendering when the second request comes.
  Studio s("supersede", 1920, 1080);
  ASSERT_EQ(s.post("/api/set", "Antialiasing=Ultra (9x)\nLayer Count=16\nDepth of Field=Custom\nAperture=200")->status, 200);
  // The first request blocks until its frame ends, so it runs on its own thread with its own
  // client. If an assertion below leaves the test early, the future's destructor waits for that
  // thread before s, which the thread uses, is destroyed.
  auto first = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", s.server.port());
    c.set_read_timeout(120, 0);
    auto r = c.Get(s.path("/api/frame?n=5").c_str());
    return std::make_pair(r ? r->status : -1, r ? r->body : std::string());
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The change must arrive while the frame is being rendered; sent earlier, it would just be
  // applied first and nothing would be superseded. The wait has a limit, and the assertion after
  // it tells a timeout from success.
  while (!s.session.rendering() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(s.session.rendering());
  auto next = s.post("/api/set", "Palette=Fire");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  // Waits for the first request to end. Its status is -1 if the connection failed, which the check
  // below reports.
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

// A preview frame is the frame vireloom render writes for the same values: same bytes.
TEST(StudioApi, PreviewFrameEqualsTheRenderedFrame) {
  Studio s("same");
  // 1.4 and 33.3 have no exact binary form, so digits lost on the way through the saved preset
  // could show up as different pixels.
  ASSERT_EQ(s.post("/api/set", "Palette=Fire\nTrail Falloff=1.4\nHue Shift=33.3")->status, 200);
  auto frame = s.get("/api/frame?n=17&scale=1");
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->status, 200);
  // The preset file carries the session's values to the separate command, so this also tests that
  // saving loses nothing the picture depends on.
  int status = 0;
  s.post_json("/api/preset/save", {{"name", "p.json"}}, status);
  ASSERT_EQ(status, 200);
  const fs::path preview = s.out / "preview.png";
  {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is read back.
    std::ofstream(preview, std::ios::binary) << frame->body;
  }
  // The range 17-17 renders a single frame, and %04d turns its number into r_0017.png.
  const CommandResult r = run_command(std::string(VIRELOOM_EXE) + " render --quiet --size 320x180 --frames 17-17 --preset " +
                                      (s.out / "p.json").string() + " --out " + (s.out / "r_%04d.png").string());
  ASSERT_EQ(r.code, 0) << r.err;
  LoadedImage a, b;
  std::string error;
  ASSERT_TRUE(read_image(preview.string(), a, error)) << error;
  ASSERT_TRUE(read_image((s.out / "r_0017.png").string(), b, error)) << error;
  EXPECT_EQ(a.width, 320);
  // The decoded pixels are compared, so the two PNG files may differ in how they are compressed.
  EXPECT_EQ(a.rgba, b.rgba);
  // Half resolution is the effect's downsample: half the pixels each way.
  auto half = s.get("/api/frame?n=17&scale=2");
  ASSERT_TRUE(half);
  std::ofstream(s.out / "half.png", std::ios::binary) << half->body;
  ASSERT_TRUE(read_image((s.out / "half.png").string(), a, error));
  // 320x180 at scale 2 gives 160x90.
  EXPECT_EQ(a.width, 160);
  EXPECT_EQ(a.height, 90);
}

TEST(StudioApi, RendersTheClipIntoTheOutputFolder) {
  Studio s("clip", 160, 90);
  // Half a second at the session's 24 frames per second is 12 frames, numbered 0 to 11. The counts
  // and file names below follow from that.
  ASSERT_EQ(s.post("/api/set", "Loop Duration (sec)=0.5")->status, 200);
  int status = 0;
  // A pattern for a clip is held to the same folder rule as the name of a preset.
  json::Value r = s.post_json("/api/render", {{"name", "../clip_%04d.png"}}, status);
  EXPECT_EQ(status, 400);
  r = s.post_json("/api/render", {{"name", "clip/f_%04d.png"}}, status);
  // The 200 says only that the render was accepted. It goes on in the background, and its progress
  // is asked for with GET on the same path.
  ASSERT_EQ(status, 200) << r.dump();
  json::Value st;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto g = s.get("/api/render");
    ASSERT_TRUE(g);
    std::string error;
    ASSERT_TRUE(json::parse(g->body, st, error));
  } while (st["state"] == "running" && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(st["state"], "done") << st.dump();
  EXPECT_EQ(st["done"], 12);
  EXPECT_EQ(st["total"], 12);
  EXPECT_EQ(st["file"], "clip/f_0000.png");
  // The last frame must be there and the one after it must not, which catches a range that is off
  // by one at its end.
  EXPECT_TRUE(fs::exists(s.out / "clip" / "f_0011.png"));
  EXPECT_FALSE(fs::exists(s.out / "clip" / "f_0012.png"));
  auto link = s.get("/api/file?name=clip/f_0000.png");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->status, 200);
  EXPECT_EQ(link->get_header_value("Content-Type"), "image/png");
  // Nothing is overwritten without asking.
  r = s.post_json("/api/render", {{"name", "clip/f_%04d.png"}}, status);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(r["error"], "f_0000.png already exists");
}

}  // namespace

namespace {

// vireloom studio's own options, refused before any server starts.
TEST(StudioCommand, RefusesBadOptions) {
  // Each case gives one bad option. 80x shows that the whole text has to be a number, and -1 has
  // to be read as the value of --fps and not as another option.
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
    // VL_MODULE_PATH is joined to the literals around it by the compiler, so it has to be defined
    // as a string literal.
    const CommandResult r = run_command(std::string(VIRELOOM_EXE) + " studio --module " VL_MODULE_PATH " " + k.args);
    EXPECT_EQ(r.code, 2) << r.err;
    // rfind with position 0 matches only at the start, so the message has to open the error
    // output; more text may follow it. Standard output has to stay empty.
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
  // Without a device the refusal is what gets tested, and the test ends there as passed.
  if (!s.session.gpu_available()) {
    EXPECT_EQ(status, 400);
    EXPECT_EQ(r["error"], "no OpenCL device is available");
    return;
  }
  ASSERT_EQ(status, 200) << r.dump();
  EXPECT_TRUE(r["gpu"].get<bool>());
  ASSERT_EQ(s.post("/api/set", "Palette=Synthwave\nDepth of Field=Custom")->status, 200);
  auto gpu = s.get("/api/frame?n=30");
  ASSERT_TRUE(gpu);
  ASSERT_EQ(gpu->status, 200);
  // The header tells which device made the frame. Without this check, a frame quietly rendered on
  // the CPU would be compared with another from the CPU and pass.
  EXPECT_EQ(gpu->get_header_value("X-On-Gpu"), "1");
  s.post_json("/api/gpu", {{"on", false}}, status);
  ASSERT_EQ(status, 200);
  auto cpu = s.get("/api/frame?n=30");
  ASSERT_TRUE(cpu);
  EXPECT_EQ(cpu->get_header_value("X-On-Gpu"), "0");
  LoadedImage a, b;
  std::string error;
  std::ofstream(s.out / "gpu.png", std::ios::binary) << gpu->body;
  std::ofstream(s.out / "cpu.png", std::ios::binary) << cpu->body;
  ASSERT_TRUE(read_image((s.out / "gpu.png").string(), a, error)) << error;
  ASSERT_TRUE(read_image((s.out / "cpu.png").string(), b, error)) << error;
  // The loop below indexes both images by the size of the first, so the sizes have to match before
  // it runs.
  ASSERT_EQ(a.rgba.size(), b.rgba.size());
  size_t differing = 0;
  float most = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) {
    const float d = std::fabs(a.rgba[i] - b.rgba[i]);
    differing += d > 0;
    most = std::max(most, d);
  }
  // One 8-bit step is 1/255, so a limit of 1.5/255 lets a sample be off by one step but not by
  // two.
  EXPECT_LE(most, 1.5f / 255);
  // At most one sample in a thousand may differ. With four samples a pixel, 320x180 has 230400,
  // which allows 230.
  EXPECT_LE(differing, a.rgba.size() / 1000);
}

}  // namespace
