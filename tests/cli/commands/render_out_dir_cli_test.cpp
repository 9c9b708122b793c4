// vireloom render --out-dir DIR, run as a user runs it: every frame's name is checked after the
// frame number is put in (a pattern whose expansion goes through a linked folder is refused
// before any frame), links anywhere in a name are refused and never written through, and the
// images and the video are written beneath the folder with the bytes of an ordinary render.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "cli_expect.h"
#include "folder_tree.h"
#include "frame_output.h"
#include "run_command.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = VIRELOOM_EXE;
const std::string kModule = " --module " + std::string(VL_MODULE_PATH);

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

std::string render_line(const fs::path& dir, const std::string& out, const std::string& more = "") {
  return kExe + " render --size 48x28 --quiet" + kModule + " --out-dir " + q(dir) + " --out " + q(out) + " " + more;
}

bool have_ffmpeg() { return run_command("ffmpeg -version >/dev/null 2>&1").code == 0; }

TEST(RenderOutDir, NamesAndLinksAreRefusedBeforeAnyFrame) {
  const fs::path base = fs::canonical(scratch_dir("out-dir-refused"));
  const fs::path root = base / "root", outside = base / "outside";
  fs::create_directories(root / "deep" / "er");
  fs::create_directories(root / "d0");
  fs::create_directories(outside);
  std::ofstream(outside / "secret.exr") << "SECRET";
  fs::create_symlink(outside, root / "d1");  // frame 1's folder of d%d/x.png
  fs::create_symlink(outside, root / "deep" / "er" / "L");
  fs::create_symlink(outside / "new.png", root / "dangle.png");
  fs::create_symlink(outside / "secret.exr", root / "file.exr");
  const auto outside_before = tree(outside, TreeFiles::sizes);
  const auto root_before = tree(root, TreeFiles::sizes);
  const std::string inside = "the output folder " + root.string();
  struct Case {
    std::string out, more, says;
  } cases[] = {
      {"d%d/x.png", "--frames 0-2", "--out \"d1\" in \"d1/x.png\" is a link, and links inside " + inside + " are not followed"},
      {"deep/er/L/f_%04d.png", "--frames 0-1", "\"deep/er/L\" in \"deep/er/L/f_0000.png\" is a link"},
      {"dangle.png", "--frames 0", "\"dangle.png\" is a link"},
      {"dangle.png", "--frames 0 --force", "\"dangle.png\" is a link"},
      {"file.exr", "--frames 0 --force", "\"file.exr\" is a link"},
      {"../x_%04d.png", "--frames 0", "--out \"../x_0000.png\" is not a name inside " + inside},
      {(outside / "x_%04d.png").string(), "--frames 0", "is not a name inside " + inside},
      {"a//x.png", "--frames 0", "is not a name inside"},
  };
  for (const Case& k : cases) expect_refused(render_line(root, k.out, k.more), 2, k.says);
  expect_refused(render_line(base / "missing", "x.png", "--frames 0"), 2, "--out-dir " + (base / "missing").string() + " does not exist");
  EXPECT_EQ(tree(outside, TreeFiles::sizes), outside_before);
  EXPECT_EQ(tree(root, TreeFiles::sizes), root_before);  // not even d0/x.png, frame 0 of the refused pattern
}

// A partial file that a process of this machine left when it ended.
fs::path stale_partial(const fs::path& final_path) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);  // its number now names no process
  const fs::path p = final_path.parent_path() /
                     ("." + final_path.filename().string() + ".partial-" + partial_host() + "-" + std::to_string(child) +
                      final_path.extension().string());
  std::ofstream(p) << "torn";
  return p;
}

TEST(RenderOutDir, WritesBeneathTheFolderAsAnOrdinaryRenderDoes) {
  const fs::path base = fs::canonical(scratch_dir("out-dir-writes"));
  const fs::path root = base / "root", plain = base / "plain";
  fs::create_directories(root);
  // The same frames through ordinary paths, for their bytes.
  const CommandResult ordinary = run_command(kExe + " render --size 48x28 --quiet" + kModule + " --frames 0-2 --out " +
                                             q(plain / "f_%02d.png"));
  ASSERT_EQ(ordinary.code, 0) << ordinary.err;
  CommandResult r = run_command(render_line(root, "seq/f_%02d.png", "--frames 0-2"));
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* f : {"f_00.png", "f_01.png", "f_02.png"}) EXPECT_EQ(slurp(root / "seq" / f), slurp(plain / f)) << f;
  // Nothing is overwritten without --force; with it, the files are replaced.
  expect_refused(render_line(root, "seq/f_%02d.png", "--frames 0-2"), 2, "seq/f_00.png already exists (use --force to overwrite)");
  r = run_command(render_line(root, "seq/f_%02d.png", "--frames 0-2 --force"));
  EXPECT_EQ(r.code, 0) << r.err;
  // A resumed render removes the partial file an ended one left, listed through the folder.
  fs::remove(root / "seq" / "f_01.png");
  const fs::path torn = stale_partial(root / "seq" / "f_01.png");
  r = run_command(kExe + " render --size 48x28" + kModule + " --out-dir " + q(root) +
                  " --out seq/f_%02d.png --frames 0-2 --skip-existing");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("removed 1 partial file left by renders that ended"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(torn));
  EXPECT_EQ(slurp(root / "seq" / "f_01.png"), slurp(plain / "f_01.png"));
  // OpenEXR through the folder's descriptor too.
  r = run_command(render_line(root, "e.exr", "--frames 1"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(root / "e.exr").substr(0, 4), std::string("v/1\x01", 4));
  // "/" as the folder takes any name of the file system.
  r = run_command(render_line("/", (root / "slash_%02d.png").string().substr(1), "--frames 2"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(root / "slash_02.png"), slurp(plain / "f_02.png"));
  for (const auto& [name, what] : tree(root, TreeFiles::sizes)) EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
}

// ffmpeg writes the temporary file it is handed open, renamed into place when the clip is done.
TEST(RenderOutDir, AVideoIsWrittenThroughTheOpenTemporaryFile) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path base = fs::canonical(scratch_dir("out-dir-video"));
  const fs::path root = base / "root", outside = base / "outside";
  fs::create_directories(root / "v");
  fs::create_directories(outside);
  CommandResult r = run_command(render_line(root, "v/clip.mp4", "--frames 0-5"));
  ASSERT_EQ(r.code, 0) << r.err;
  const CommandResult frames = run_command("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                           "stream=nb_read_frames -of default=nokey=1:noprint_wrappers=1 " +
                                           q(root / "v" / "clip.mp4"));
  EXPECT_EQ(frames.out, "6\n");
  EXPECT_EQ(tree(root, TreeFiles::sizes), (std::map<std::string, std::string>{
                            {"v", "/"}, {"v/clip.mp4", std::to_string(fs::file_size(root / "v" / "clip.mp4"))}}));
  expect_refused(render_line(root, "v/clip.mp4", "--frames 0-5"), 2, "v/clip.mp4 already exists");
  // A link in its place is refused, with --force too.
  fs::create_symlink(outside / "clip.mp4", root / "v" / "link.mp4");
  expect_refused(render_line(root, "v/link.mp4", "--frames 0-5 --force"), 2, "\"v/link.mp4\" is a link");
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
