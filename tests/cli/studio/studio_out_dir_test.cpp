// The studio's files through the real server: saves, the file link and whole-clip renders stay
// inside the output folder it holds. Links at any depth are refused (dangling, to a file, to a
// folder), every frame name of a render is checked after its number is put in, "/" works as the
// folder, the render that vireloom render writes follows the held folder and not its name, and
// a link swapped in and out while presets are saved and read never lets a byte out or in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "confined_dir.h"
#include "folder_tree.h"
#include "http_client.h"
#include "run_command.h"
#include "studio_server.h"
#include "studio_session.h"

namespace fs = std::filesystem;

namespace {

struct Studio {
  StudioSession session;
  StudioServer server;
  std::unique_ptr<HttpClient> client;

  explicit Studio(const std::string& out_dir) {
    StudioSetup setup;
    setup.render.size = "96x54";
    setup.render.module = VL_MODULE_PATH;
    std::string error;
    if (!session.open(setup, error)) throw std::runtime_error(error);
    StudioServerOptions options;
    options.out_dir = out_dir;
    options.program = VIRELOOM_EXE;
    options.module = VL_MODULE_PATH;
    if (!server.start(session, options, error)) throw std::runtime_error(error);
    client = std::make_unique<HttpClient>("127.0.0.1", server.port());
    client->set_timeout(120);
  }
  std::string target(const std::string& p) const {
    return p + (p.find('?') == std::string::npos ? "?" : "&") + "token=" + server.token();
  }
  // status and the answer's JSON
  std::pair<int, json::Value> post(const std::string& p, const json::Value& body) {
    const HttpAnswer r = client->post(target(p), body.dump(), "application/json");
    json::Value v;
    std::string error;
    if (r) json::parse(r.body, v, error);
    return {r.status, v};
  }
  HttpAnswer file(const std::string& name) { return client->get(target("/api/file?name=" + name)); }
  // Waits for the whole-clip render to end; its last status.
  json::Value wait_render() {
    json::Value st;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::string error;
      json::parse(client->get(target("/api/render")).body, st, error);
    } while (st["state"] == "running" && std::chrono::steady_clock::now() < deadline);
    return st;
  }
};

std::string error_of(const json::Value& v) {
  return v.is_object() && v.contains("error") && v["error"].is_string() ? v["error"].get<std::string>() : v.dump();
}

struct Folders {
  fs::path base, root, outside;
  explicit Folders(const std::string& name) {
    base = fs::canonical(scratch_dir(name));
    root = base / "root";
    outside = base / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
  }
};

TEST(StudioOutDir, SavesAndTheFileLinkRefuseLinksAnywhere) {
  Folders f("studio-links");
  std::ofstream(f.outside / "secret.json") << "SECRET";
  fs::create_directories(f.root / "a" / "b");
  fs::create_symlink(f.outside / "new.json", f.root / "dangle.json");
  fs::create_symlink(f.outside / "secret.json", f.root / "file.json");
  fs::create_symlink(f.outside, f.root / "L");
  fs::create_symlink(f.outside, f.root / "a" / "b" / "L");
  const auto outside_before = tree(f.outside);
  Studio s(f.root.string());
  const std::string tail = " is a link, and links inside the output folder " + f.root.string() + " are not followed";
  struct Case {
    std::string name, says;
  } cases[] = {
      {"dangle.json", "\"dangle.json\"" + tail},
      {"file.json", "\"file.json\"" + tail},
      {"L/p.json", "\"L\" in \"L/p.json\"" + tail},
      {"a/b/L/p.json", "\"a/b/L\" in \"a/b/L/p.json\"" + tail},
      {"a/b/L/new/p.json", "\"a/b/L\" in \"a/b/L/new/p.json\"" + tail},
  };
  for (const Case& k : cases) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(k.name + (force ? " (force)" : ""));
      const auto [status, r] = s.post("/api/preset/save", {{"name", k.name}, {"force", force}});
      EXPECT_EQ(status, 400);
      EXPECT_EQ(error_of(r), k.says);
    }
  }
  EXPECT_EQ(tree(f.outside), outside_before);
  // A file this server saved, replaced by a link afterwards, is not handed out through it.
  ASSERT_EQ(s.post("/api/preset/save", {{"name", "a/p.json"}}).first, 200);
  EXPECT_EQ(s.file("a/p.json").status, 200);
  fs::remove(f.root / "a" / "p.json");
  fs::create_symlink(f.outside / "secret.json", f.root / "a" / "p.json");
  const HttpAnswer through = s.file("a/p.json");
  EXPECT_EQ(through.status, 404);
  EXPECT_EQ(through.body.find("SECRET"), std::string::npos);
  // A folder swapped in for the file is not read either.
  fs::remove(f.root / "a" / "p.json");
  fs::create_directories(f.root / "a" / "p.json");
  EXPECT_EQ(s.file("a/p.json").status, 404);
}

// The name of every frame after its number is put in: frame 7's folder is a link.
TEST(StudioOutDir, ARenderChecksEveryFrameNameAfterItsNumber) {
  Folders f("studio-frames");
  fs::create_symlink(f.outside, f.root / "d7");
  Studio s(f.root.string());
  ASSERT_EQ(s.client->post(s.target("/api/set"), "Loop Duration (sec)=0.5").status, 200);  // 12 frames
  auto [status, r] = s.post("/api/render", {{"name", "d%d/x.png"}});
  EXPECT_EQ(status, 400);
  EXPECT_EQ(error_of(r), "\"d7\" in \"d7/x.png\" is a link, and links inside the output folder " + f.root.string() +
                             " are not followed");
  EXPECT_EQ(s.wait_render()["state"], "idle");
  std::tie(status, r) = s.post("/api/render", {{"name", "../x_%04d.png"}});
  EXPECT_EQ(status, 400);
  EXPECT_EQ(error_of(r), "\"../x_%04d.png\" is not a name inside the output folder " + f.root.string());
  EXPECT_TRUE(fs::is_empty(f.outside));
  EXPECT_EQ(tree(f.root).size(), 1u);
}

// The folder the server was started on stays its folder when its name is moved away and a
// link put in its place: saves land there, and so do the files of the render it starts.
TEST(StudioOutDir, TheFolderIsHeldNotItsName) {
  Folders f("studio-held");
  Studio s(f.root.string());
  ASSERT_EQ(s.client->post(s.target("/api/set"), "Loop Duration (sec)=0.25").status, 200);  // 6 frames
  fs::rename(f.root, f.base / "moved");
  fs::create_symlink(f.outside, f.root);
  auto [status, r] = s.post("/api/preset/save", {{"name", "p.json"}});
  ASSERT_EQ(status, 200) << r.dump();
  std::tie(status, r) = s.post("/api/render", {{"name", "clip/f_%02d.png"}});
  ASSERT_EQ(status, 200) << r.dump();
  const json::Value st = s.wait_render();
  ASSERT_EQ(st["state"], "done") << st.dump();
  EXPECT_TRUE(fs::exists(f.base / "moved" / "p.json"));
  for (int n = 0; n < 6; ++n) EXPECT_TRUE(fs::exists(f.base / "moved" / "clip" / ("f_0" + std::to_string(n) + ".png")));
  EXPECT_EQ(s.file("clip/f_00.png").status, 200);
  EXPECT_TRUE(fs::is_empty(f.outside));
}

// The render's folder turns into a link to a folder outside right after the server has checked
// its names: vireloom render, which opens the files itself, refuses it as well (whether it meets
// the link in its own checks or while writing), and nothing lands outside.
TEST(StudioOutDir, ALinkSwappedInAfterTheChecksDoesNotRedirectTheRender) {
  Folders f("studio-late-link");
  fs::create_directories(f.root / "clip");
  Studio s(f.root.string());
  ASSERT_EQ(s.client->post(s.target("/api/set"), "Loop Duration (sec)=0.25").status, 200);  // 6 frames
  const auto [status, r] = s.post("/api/render", {{"name", "clip/f_%02d.png"}});
  ASSERT_EQ(status, 200) << r.dump();
  fs::rename(f.root / "clip", f.root / "clip.real");
  fs::create_symlink(f.outside, f.root / "clip");
  const json::Value st = s.wait_render();
  ::testing::Test::RecordProperty("render", st.dump());
  EXPECT_NE(st["state"], "running") << st.dump();
  if (st["state"] == "failed") {
    EXPECT_NE(st["message"].get<std::string>().find("\"clip\" in \"clip/f_0"), std::string::npos) << st.dump();
  }
  EXPECT_TRUE(fs::is_empty(f.outside));
}

// "/" as the output folder: a name is a path without its leading slash.
TEST(StudioOutDir, TheWholeFileSystemAsTheOutputFolder) {
  Folders f("studio-slash");
  Studio s("/");
  const std::string name = f.root.string().substr(1) + "/looks/p.json";
  const auto [status, r] = s.post("/api/preset/save", {{"name", name}});
  ASSERT_EQ(status, 200) << r.dump();
  EXPECT_EQ(r["path"], "/" + name);
  const HttpAnswer back = s.file(name);
  EXPECT_EQ(back.status, 200);
  EXPECT_EQ(back.body, slurp(f.root / "looks" / "p.json"));
  EXPECT_EQ(s.post("/api/preset/save", {{"name", "/" + name}}).first, 400);
}

// A folder inside and a link to one outside trade names over and over while presets are saved
// (replacing) and read back through the server, by the openat2 resolution and by the walk.
TEST(StudioOutDir, AFolderLinkSwappedInAndOutIsNeverFollowed) {
  for (const bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "walk" : "automatic");
    Folders f(walk ? "studio-race-walk" : "studio-race");
    fs::create_directories(f.root / "d");
    std::ofstream(f.outside / "p.json") << "OUTSIDE";
    fs::create_symlink(f.outside, f.root / "d.swap");
    confined_force_walk(walk);
    Studio s(f.root.string());
    confined_force_walk(false);
    ASSERT_EQ(s.post("/api/preset/save", {{"name", "d/p.json"}}).first, 200);  // before the race: the name is known
    std::atomic<bool> stop{false};
    int swap_error = 0;
    std::thread swapper([&] {
      while (!stop.load()) {
        if (renameat2(AT_FDCWD, (f.root / "d").c_str(), AT_FDCWD, (f.root / "d.swap").c_str(), RENAME_EXCHANGE) != 0) {
          swap_error = errno;
          break;
        }
      }
    });
    int saved = 0, refused = 0, outside_reads = 0, tries = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (; tries < 500 && std::chrono::steady_clock::now() < end; ++tries) {
      const int status = s.post("/api/preset/save", {{"name", "d/p.json"}, {"force", true}}).first;
      (status == 200 ? saved : refused)++;
      if (s.file("d/p.json").body.find("OUTSIDE") != std::string::npos) ++outside_reads;
    }
    stop.store(true);
    swapper.join();
    ASSERT_EQ(swap_error, 0) << std::strerror(swap_error);
    ::testing::Test::RecordProperty(walk ? "walk_saves" : "saves",
                                    std::to_string(saved) + " saved, " + std::to_string(refused) + " refused");
    EXPECT_EQ(outside_reads, 0);
    EXPECT_EQ(tree(f.outside), (std::map<std::string, std::string>{{"p.json", "OUTSIDE"}}));
  }
}

}  // namespace
