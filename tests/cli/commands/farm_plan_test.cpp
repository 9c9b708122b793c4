// vireloom farm: the plan of chunks called as a function (tasks, their command lines, the
// scripts for Slurm and the refusals), the partial files of ended renders, and the command run
// as a user runs it: a re-run with --skip-existing, and a plan's tasks and join run one by one
// against one render.
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "command_line.h"
#include "farm_command.h"
#include "frame_output.h"
#include "json_io.h"
#include "run_command.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = VIRELOOM_EXE;

// Parses a farm command line into o (which the table's options point into).
bool parse_farm(FarmOptions& o, CommandTable& table, const std::vector<std::string>& args) {
  // The table must be filled before it parses. "farm" goes first as the command's name, so callers
  // list only the words after it.
  add_farm_command(table, o);
  std::vector<std::string> line = {"farm"};
  line.insert(line.end(), args.begin(), args.end());
  return table.parse(line) == -1;
}

// Parses and plans args that must be accepted. The checks are EXPECT_ because ASSERT_ needs a
// function returning void, so after a failure the test goes on with whatever plan_farm left in p.
FarmPlan plan_of(const std::vector<std::string>& args) {
  CommandTable table;
  FarmOptions o;
  EXPECT_TRUE(parse_farm(o, table, args));
  FarmPlan p;
  std::string error;
  EXPECT_TRUE(plan_farm(o, p, error)) << error;
  return p;
}

// The message plan_farm gives for args it must refuse. The parse has to succeed first, so a case
// here tests the planner's own checks and not the option table's.
std::string refusal(const std::vector<std::string>& args) {
  CommandTable table;
  FarmOptions o;
  EXPECT_TRUE(parse_farm(o, table, args));
  FarmPlan p;
  std::string error;
  EXPECT_FALSE(plan_farm(o, p, error));
  return error;
}

// The value after `name` in argv, or "" (the last one, as the option table takes it).
std::string value_of(const std::vector<std::string>& argv, const std::string& name) {
  std::string v;
  // i + 1 < size keeps a name that is the last word from reading past the end, and holds for an
  // empty argv too. Going on after a match lets a later value win: "--fps 24 --fps 25" gives "25".
  for (size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == name) v = argv[i + 1];
  }
  return v;
}

// Binary mode and stream-buffer iterators keep every byte, whitespace included, so two files can
// be compared exactly. A file that cannot be opened reads as "".
std::string bytes_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// For a missing program the shell itself gives a nonzero code, so one comparison covers both an
// absent and a failing ffmpeg.
bool have_ffmpeg() { return run_command("ffmpeg -version >/dev/null 2>&1").code == 0; }

// Makes a path one shell word, with spaces and $ left as they are. The path must hold no single
// quote, which would end the word early.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// A process id that no process has: one of a child that has been reaped.
long ended_pid() {
  const pid_t pid = fork();
  // _exit skips the exit handlers and stdio buffers the child inherited from the test program,
  // which would otherwise be run and flushed twice.
  if (pid == 0) _exit(0);
  // Until it is reaped, an ended child stays as a zombie and its id still answers as a process, so
  // the wait must come before the id is used.
  waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace

TEST(FarmPlan, TasksAreDisjointAndCoverTheRangeExactly) {
  const struct {
    const char* frames;
    const char* chunk;
    long first, last, size;
  } cases[] = {{"0-11", "4", 0, 11, 4}, {"5-5", "1", 5, 5, 1}, {"3-20", "7", 3, 20, 7}, {"0-9", "100", 0, 9, 100},
               {"10-19", "1", 10, 19, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.frames) + " by " + c.chunk);
    const FarmPlan p = plan_of({"plan", "--frames", c.frames, "--chunk", c.chunk, "--out", "out/f_%04d.png"});
    // The document, as an engine reads it.
    json::Value doc;
    std::string error;
    ASSERT_TRUE(json::parse(farm_plan_json(p), doc, error)) << error;
    EXPECT_EQ(doc["frames"]["first"], c.first);
    EXPECT_EQ(doc["frames"]["last"], c.last);
    EXPECT_TRUE(doc["join"].is_null());
    // The first frame no task has covered yet. Each task must start on it and move it past its own
    // end: 3-20 by 7 gives 3-9, 10-16 and 17-20, so next goes 3, 10, 17, 21. A gap or an overlap
    // breaks the equality.
    long next = c.first;
    for (const json::Value& t : doc["tasks"]) {
      const long a = t["frames"]["first"], b = t["frames"]["last"];
      EXPECT_EQ(a, next);
      EXPECT_GE(b, a);
      EXPECT_LE(b - a + 1, c.size);
      // chunks of the full size but the last: no more tasks than the range needs
      if (b != c.last) {
        EXPECT_EQ(b - a + 1, c.size);
      }
      const std::vector<std::string> argv = t["argv"];
      EXPECT_EQ(value_of(argv, "--frames"), std::to_string(a) + "-" + std::to_string(b));
      EXPECT_EQ(argv[1], "render");
      // A task that is run again must leave its finished frames alone, so the plan adds this
      // option unasked, and only once.
      EXPECT_EQ(std::count(argv.begin(), argv.end(), "--skip-existing"), 1);
      EXPECT_EQ(t["command"], shell_command(argv));
      next = b + 1;
    }
    EXPECT_EQ(next, c.last + 1);
    // Division rounded up: 3-20 by 7 is (20 - 3 + 7) / 7 = 24 / 7 = 3 tasks, and 0-9 by 100 is 109
    // / 100 = 1.
    EXPECT_EQ(static_cast<long>(doc["tasks"].size()), (c.last - c.first + c.size) / c.size);
  }
}

TEST(FarmPlan, TasksCarryTheSettingsAndFilesByAbsolutePath) {
  const FarmPlan p = plan_of({"plan", "--frames", "0-9", "--chunk", "5", "--out", "shots/clip.mp4", "--preset",
                              "looks/a.json", "--set", "Palette=Cyan", "--set", "Layer Count=8", "--scene", "cam.json",
                              "--size", "64x36", "--size", "96x54", "--fps", "25", "--bpc", "16", "--threads", "2",
                              "--glyphs", "packs/title.vlg"});
  ASSERT_EQ(p.tasks.size(), 2u);
  const std::vector<std::string>& argv = p.tasks[1].argv;
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(value_of(argv, "--preset"), cwd + "/looks/a.json");
  EXPECT_EQ(value_of(argv, "--scene"), cwd + "/cam.json");
  EXPECT_EQ(value_of(argv, "--glyphs"), cwd + "/packs/title.vlg");
  // --size was given twice and the last one wins, so the earlier value must be gone from the task.
  // --set adds up instead: giving it twice sets two parameters.
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "96x54"), 1);
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "64x36"), 0);
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "Layer Count=8"), 1);
  EXPECT_EQ(value_of(argv, "--fps"), "25");
  EXPECT_EQ(value_of(argv, "--bpc"), "16");
  // A video is rendered as images beside it and joined by the last task.
  EXPECT_EQ(p.frame_files, cwd + "/shots/clip.frames/clip_%06d.png");
  EXPECT_EQ(value_of(argv, "--out"), p.frame_files);
  // A plan for a video has a join, while one for numbered images has none. The check also guards
  // the iterators below.
  ASSERT_FALSE(p.join.empty());
  // Word 0 is the program that made the plan, here the test itself, so the comparison starts at
  // word 1.
  EXPECT_EQ(std::vector<std::string>(p.join.begin() + 1, p.join.begin() + 3), (std::vector<std::string>{"farm", "join"}));
  EXPECT_EQ(value_of(p.join, "--out"), cwd + "/shots/clip.mp4");
  // The join gets the whole range, where the two tasks have 0-4 and 5-9.
  EXPECT_EQ(value_of(p.join, "--frames"), "0-9");
  EXPECT_EQ(value_of(p.join, "--preset"), cwd + "/looks/a.json");
  EXPECT_EQ(p.cpus, 2);
  // 32 bits go through OpenEXR.
  EXPECT_EQ(plan_of({"plan", "--frames", "0-1", "--chunk", "1", "--out", "/v/clip.mov", "--bpc", "32"}).frame_files,
            "/v/clip.frames/clip_%06d.exr");
  // --force replaces --skip-existing in every task.
  const FarmPlan forced = plan_of({"plan", "--frames", "0-3", "--chunk", "2", "--out", "a_%d.png", "--force"});
  for (const FarmTask& t : forced.tasks) {
    EXPECT_EQ(std::count(t.argv.begin(), t.argv.end(), "--force"), 1);
    EXPECT_EQ(std::count(t.argv.begin(), t.argv.end(), "--skip-existing"), 0);
  }
}

// The encoder's options go to the join alone: the tasks render images, which vireloom render
// refuses to encode with a video codec's options.
TEST(FarmPlan, TheEncodersOptionsAreTheJoinsAlone) {
  const FarmPlan p = plan_of({"plan", "--frames", "0-3", "--chunk", "2", "--out", "clip.mp4", "--codec", "h264",
                              "--crf", "20", "--x264-preset", "veryfast"});
  ASSERT_EQ(p.tasks.size(), 2u);
  for (const FarmTask& t : p.tasks) {
    for (const char* name : {"--codec", "--crf", "--x264-preset"})
      EXPECT_EQ(std::count(t.argv.begin(), t.argv.end(), name), 0) << name << " in " << shell_command(t.argv);
  }
  EXPECT_EQ(value_of(p.join, "--codec"), "h264");
  EXPECT_EQ(value_of(p.join, "--crf"), "20");
  EXPECT_EQ(value_of(p.join, "--x264-preset"), "veryfast");
  // and the task's command runs (through the command itself: these tests plan as another program)
  std::vector<std::string> task = p.tasks[0].argv;
  task[0] = VIRELOOM_EXE;
  const fs::path dir = scratch_dir("encoder-options");
  for (size_t i = 0; i + 1 < task.size(); ++i) {
    // The plan's own --out lies under the current folder; the frames go to the scratch folder
    // instead.
    if (task[i] == "--out") task[i + 1] = (dir / "f_%06d.png").string();
  }
  const CommandResult r = run_command(shell_command(task) + " --size 32x18 --quiet");
  EXPECT_EQ(r.code, 0) << shell_command(task) << "\n" << r.err;
}

// The EXR options travel to every task as --exr does, and the task's files are of them.
TEST(FarmPlan, TasksCarryTheExrOptions) {
  const FarmPlan p = plan_of({"plan", "--frames", "0-3", "--chunk", "2", "--out", "f_%04d.exr", "--exr", "display",
                              "--exr-type", "half", "--exr-compression", "dwaa"});
  ASSERT_EQ(p.tasks.size(), 2u);
  for (const FarmTask& t : p.tasks) {
    EXPECT_EQ(value_of(t.argv, "--exr"), "display");
    EXPECT_EQ(value_of(t.argv, "--exr-type"), "half");
    EXPECT_EQ(value_of(t.argv, "--exr-compression"), "dwaa");
  }
  // With frames 0-3 by 2 this is the task for frames 2-3, which writes the f_0003.exr opened
  // below.
  std::vector<std::string> task = p.tasks[1].argv;
  task[0] = VIRELOOM_EXE;
  const fs::path dir = scratch_dir("exr-options");
  for (size_t i = 0; i + 1 < task.size(); ++i) {
    if (task[i] == "--out") task[i + 1] = (dir / "f_%04d.exr").string();
  }
  const CommandResult r = run_command(shell_command(task) + " --size 32x18 --quiet");
  ASSERT_EQ(r.code, 0) << shell_command(task) << "\n" << r.err;
  // Read back through OpenEXR itself, so the check is on what the file holds and not on the
  // options passed to the task.
  Imf::InputFile file((dir / "f_0003.exr").c_str());
  EXPECT_EQ(file.header().compression(), Imf::DWAA_COMPRESSION);
  EXPECT_EQ(file.header().channels().findChannel("R")->type, Imf::HALF);
  // A video's frames are the farm's own: the options are refused there, as render refuses them.
  EXPECT_EQ(refusal({"plan", "--frames", "0-3", "--chunk", "2", "--out", "clip.mov", "--bpc", "32", "--exr-type", "half"}),
            "--exr-type applies to .exr frames, not .mov");
}

TEST(FarmPlan, CommandLinesReadBackAsTheSameWords) {
  // Among these are things a shell would act on or lose if they were not quoted: a single quote,
  // $( ), backquotes, an empty word, a tab, a wildcard, a tilde and a newline.
  const std::vector<std::string> words = {"vireloom", "--set", "Name=it's $(rm -rf /) `x` \"q\"", "", "a b\tc",
                                          "--out", "/x/%04d.png", "*", "~", "new\nline"};
  // A real shell does the reading. The brackets show where each word starts and ends, so an empty
  // word prints as [] and a word split at a space would print as two.
  const CommandResult r = run_command("for w in " + shell_command(words) + "; do printf '[%s]' \"$w\"; done");
  std::string expected;
  for (const std::string& w : words) expected += "[" + w + "]";
  EXPECT_EQ(r.out, expected);
}

TEST(FarmPlan, SlurmScripts) {
  const FarmPlan p = plan_of({"slurm", "--frames", "0-29", "--chunk", "10", "--out", "/s/clip.mp4", "--threads", "3",
                              "--max-parallel", "2", "--partition", "render,gpu", "--set", "Palette=Cyan"});
  // Frames 0-29 by 10 make tasks 0 to 2, and --max-parallel 2 becomes the %2 after them, Slurm's
  // limit on array tasks running at once.
  const std::string array = slurm_array_script(p);
  EXPECT_EQ(array.rfind("#!/bin/bash\n", 0), 0u);
  for (const char* line : {"#SBATCH --array=0-2%2\n", "#SBATCH --cpus-per-task=3\n", "#SBATCH --partition=render,gpu\n",
                           "#SBATCH --requeue\n", "#SBATCH --job-name=vireloom-clip\n"})
    EXPECT_NE(array.find(line), std::string::npos) << line;
  // Branch k of the script's case must run task k's command, or frames would be rendered twice and
  // others not at all. exec replaces the shell, so the job ends with the render's own exit code.
  for (size_t k = 0; k < 3; ++k)
    EXPECT_NE(array.find("  " + std::to_string(k) + ") exec " + shell_command(p.tasks[k].argv) + " ;;\n"),
              std::string::npos);
  const std::string join = slurm_join_script(p);
  EXPECT_NE(join.find("exec " + shell_command(p.join) + "\n"), std::string::npos);
  EXPECT_EQ(join.find("--array"), std::string::npos);
  // Four frames in one chunk are a single task, which is still an array, 0-0, and without a limit
  // no % follows.
  const FarmPlan unlimited = plan_of({"slurm", "--frames", "0-3", "--chunk", "4", "--out", "a_%d.png"});
  EXPECT_NE(slurm_array_script(unlimited).find("#SBATCH --array=0-0\n"), std::string::npos);
  EXPECT_EQ(slurm_array_script(unlimited).find("--partition"), std::string::npos);
}

// --duration splits as vireloom render counts it, and the tasks get the frames instead.
TEST(FarmPlan, DurationGivesTheFramesRenderWould) {
  // 10 s at 24 fps are 240 frames, so the last is 239. In these cases a part of a frame counts as
  // one more: 29.97 gives 30 frames, 12.5 gives 13 and 0.24 gives 1, so the last frame is never
  // below 0.
  const struct {
    const char* duration;
    const char* fps;
    long last;
  } cases[] = {{"10", "24", 239}, {"1", "30000/1001", 29}, {"0.5", "25", 12}, {"0.01", "24", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.duration) + " s at " + c.fps);
    const FarmPlan p = plan_of({"plan", "--duration", c.duration, "--fps", c.fps, "--chunk", "100", "--out", "v.mp4"});
    EXPECT_EQ(p.first, 0);
    EXPECT_EQ(p.last, c.last);
    // 240 frames split into 0-99, 100-199 and 200-239, so back() is the task that must end on the
    // last frame. The shorter ranges have a single task.
    EXPECT_EQ(value_of(p.tasks.back().argv, "--frames"),
              std::to_string(p.tasks.back().first) + "-" + std::to_string(c.last));
    for (const FarmTask& t : p.tasks) EXPECT_EQ(std::count(t.argv.begin(), t.argv.end(), "--duration"), 0);
    EXPECT_EQ(value_of(p.join, "--frames"), "0-" + std::to_string(c.last));
    EXPECT_EQ(std::count(p.join.begin(), p.join.end(), "--duration"), 0);
  }
}

// Without --threads a job asks for no processor count (the node's allocation is what the render
// uses); --time, --mem and --output go to sbatch as its own arguments, for both jobs.
TEST(FarmPlan, SlurmResourcesAreTheUsersOrTheClusters) {
  const FarmPlan bare = plan_of({"slurm", "--frames", "0-3", "--chunk", "2", "--out", "/s/clip.mp4"});
  EXPECT_EQ(bare.cpus, 0);
  EXPECT_EQ(slurm_array_script(bare).find("--cpus-per-task"), std::string::npos);
  EXPECT_EQ(slurm_join_script(bare).find("--cpus-per-task"), std::string::npos);
  EXPECT_TRUE(bare.sbatch_options.empty());
  for (const char* limit : {"90", "5:00", "1:30:00", "2-12", "2-12:30", "2-12:30:00", "UNLIMITED"}) {
    SCOPED_TRACE(limit);
    const FarmPlan p = plan_of({"slurm", "--frames", "0-3", "--chunk", "2", "--out", "/s/clip.mp4", "--time", limit,
                                "--mem", "16G", "--output", "/logs/%A_%a.out"});
    EXPECT_EQ(p.sbatch_options,
              (std::vector<std::string>{std::string("--time=") + limit, "--mem=16G", "--output=/logs/%A_%a.out"}));
    // The search runs over the whole script, paths and command lines included, so a limit added to
    // the list must not be text that occurs there for another reason.
    EXPECT_EQ(slurm_array_script(p).find(limit), std::string::npos) << "the limits are sbatch's arguments";
  }
  // A relative log path is resolved against the planning folder, while the absolute /logs path
  // above is passed on unchanged.
  const FarmPlan relative = plan_of({"slurm", "--frames", "0-3", "--chunk", "2", "--out", "/s/clip.mp4", "--output", "logs/t.out"});
  EXPECT_EQ(relative.sbatch_options, (std::vector<std::string>{"--output=" + (fs::current_path() / "logs/t.out").string()}));
}

TEST(FarmPlan, Refusals) {
  // Messages are compared whole. Some cases break more than one rule and so fix the order of the
  // checks: plan with --time 2 and --chunk 4 has no --frames either, yet it must get the message
  // about --time.
  const struct {
    // A partition name is written into the script on an #SBATCH line. A newline in it would make
    // the rest a line of its own, so the whole value has to fit the allowed characters.
    std::vector<std::string> args;
    // The 48 frames in one message are worked out: --duration 2 at the 24 frames a second used
    // when --fps is not given.
    const char* message;
  } cases[] = {
      {{}, "farm needs plan, slurm or join"},
      {{"plna", "--frames", "0-1", "--chunk", "1"}, "unknown farm action plna (did you mean plan?)"},
      {{"plan", "--chunk", "4"}, "farm needs --frames A-B or --duration SECONDS, the frames to split"},
      {{"plan", "--time", "2", "--chunk", "4"},
       "--time is an option of farm slurm (a job's time limit; a farm renders --frames or --duration)"},
      {{"join", "--mem", "4G", "--frames", "0-1", "--out", "a.mp4"}, "--mem is an option of farm slurm"},
      {{"plan", "--output", "log.txt", "--frames", "0-1", "--chunk", "1"}, "--output is an option of farm slurm"},
      {{"slurm", "--frames", "0-9", "--chunk", "2", "--time", "1h"},
       "--time takes a Slurm time limit: minutes (90), H:MM:SS (1:30:00) or D-HH (2-12), not 1h"},
      {{"slurm", "--frames", "0-9", "--chunk", "2", "--time", "1:2:3:4"},
       "--time takes a Slurm time limit: minutes (90), H:MM:SS (1:30:00) or D-HH (2-12), not 1:2:3:4"},
      {{"slurm", "--frames", "0-9", "--chunk", "2", "--time", "1:00\n#SBATCH --x"},
       "--time takes a Slurm time limit: minutes (90), H:MM:SS (1:30:00) or D-HH (2-12), not 1:00\n#SBATCH --x"},
      {{"slurm", "--frames", "0-9", "--chunk", "2", "--mem", "4 G"},
       "--mem takes a task's memory as Slurm does: 4G, 500M (megabytes without a unit), not 4 G"},
      {{"slurm", "--frames", "0-9", "--chunk", "2", "--mem", "G"},
       "--mem takes a task's memory as Slurm does: 4G, 500M (megabytes without a unit), not G"},
      {{"plan", "--duration", "2", "--chunk", "4", "--out", "one.png"},
       "--out one.png names one file for 48 frames; put a frame number in it, as rain_%04d.png"},
      {{"plan", "--frames", "0-9"}, "farm plan needs --chunk N, the frames per task"},
      {{"slurm", "--frames", "0-9", "--chunk", "0"}, "--chunk takes a number of frames from 1, not 0"},
      {{"slurm", "--frames", "0-9", "--chunk", "2", "--json"}, "--json is an option of farm plan"},
      {{"plan", "--frames", "0-9", "--chunk", "2", "--dry-run"}, "--dry-run is an option of farm slurm"},
      {{"slurm", "--frames", "0-9", "--chunk", "2", "--max-parallel", "0"}, "--max-parallel takes 1 or more, not 0"},
      {{"slurm", "--frames", "0-9", "--chunk", "2", "--partition", "a\n#SBATCH --x"},
       "--partition takes a partition name (letters, digits, _ - . and commas), not a\n#SBATCH --x"},
      {{"join", "--frames", "0-9", "--out", "a_%d.png"}, "farm join makes a video; --out must name one"},
      {{"plan", "--frames", "0-9", "--chunk", "2", "--force", "--skip-existing"},
       "give only one of --force and --skip-existing"},
      {{"plan", "--frames", "0-9", "--chunk", "2", "--bpc", "9"}, "--bpc takes 8, 16 or 32, not 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(refusal(c.args), c.message);
  }
}

TEST(PartialFiles, NamesCarryHostAndProcess) {
  const std::string name = partial_name("/shots/a-1/rain_0007.png");
  const std::string file = fs::path(name).filename().string();
  EXPECT_EQ(fs::path(name).parent_path(), "/shots/a-1");
  std::string host;
  long pid = 0;
  ASSERT_TRUE(parse_partial_name(file, "rain_0007.png", host, pid));
  EXPECT_EQ(host, partial_host());
  EXPECT_EQ(pid, getpid());
  // The form is .NAME.partial-HOST-PID.EXT, with NAME's extension repeated at the end. A host may
  // itself hold hyphens and dots, so the process id is what follows the last hyphen:
  // node-12.farm-4711 is host node-12.farm and process 4711.
  const struct {
    const char* file;
    const char* final_name;
    bool ok;
    const char* host;
    long pid;
  } cases[] = {
      {".rain_0007.png.partial-node-12.farm-4711.png", "rain_0007.png", true, "node-12.farm", 4711},
      {".clip.mp4.partial-h-1.mp4", "clip.mp4", true, "h", 1},
      {".rain_0007.png.partial-node-4711.png", "rain_0008.png", false, "", 0},  // another file's
      {".rain_0007.png.partial-node-4711.exr", "rain_0007.png", false, "", 0},
      {".rain_0007.png.partial-4711.png", "rain_0007.png", false, "", 0},  // no host
      {".rain_0007.png.partial-node-47x1.png", "rain_0007.png", false, "", 0},
      {".rain_0007.png.partial-node-.png", "rain_0007.png", false, "", 0},
      {"rain_0007.png", "rain_0007.png", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Reset, so that values left from the case before cannot pass for this one's.
    host.clear();
    pid = 0;
    EXPECT_EQ(parse_partial_name(c.file, c.final_name, host, pid), c.ok);
    // For a refused name only the result is checked; host and pid have no expected value then.
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(pid, c.pid);
    }
  }
}

TEST(PartialFiles, OnlyThoseOfEndedProcessesOfThisHostAreRemoved) {
  const fs::path dir = scratch_dir("partials");
  const std::string me = partial_host();
  const long ended = ended_pid();
  const std::map<std::string, bool> files = {
      // name, removed
      {".f_0001.png.partial-" + me + "-" + std::to_string(ended) + ".png", true},
      {".f_0002.png.partial-" + me + "-" + std::to_string(ended) + ".png", true},
      {".f_0001.png.partial-" + me + "-" + std::to_string(getppid()) + ".png", false},  // still running
      {".f_0001.png.partial-" + me + "-" + std::to_string(getpid()) + ".png", false},   // this process's
      {".f_0001.png.partial-other" + me + "-" + std::to_string(ended) + ".png", false},  // another machine's
      {".f_0009.png.partial-" + me + "-" + std::to_string(ended) + ".png", false},        // not an output
      {".hidden", false},
      {"f_0001.png", false},
  };
  for (const auto& [name, removed] : files) std::ofstream(dir / name) << "x";
  // The third output has no partial file and the fourth lies in a folder that does not exist.
  // Neither may cause a failure or add to the count, which stays at 2.
  const std::vector<std::string> outputs = {(dir / "f_0001.png").string(), (dir / "f_0002.png").string(),
                                            (dir / "f_0003.png").string(), (dir / "none" / "f_0001.png").string()};
  EXPECT_EQ(remove_stale_partials(outputs), 2u);
  for (const auto& [name, removed] : files) EXPECT_EQ(fs::exists(dir / name), !removed) << name;
}

TEST(FarmCommand, SkipExistingRendersOnlyTheMissingFrames) {
  const fs::path dir = scratch_dir("skip");
  const std::string render = kExe + " render --size 64x36 --quiet --frames 0-5 --out " + q(dir / "f_%02d.png");
  ASSERT_EQ(run_command(render).code, 0);
  const std::string f3 = bytes_of(dir / "f_03.png");
  fs::remove(dir / "f_01.png");
  fs::remove(dir / "f_03.png");
  // A skipped frame keeps its inode and its modification time. Putting a new file in its place
  // would change the inode, and writing into the old one the time, so the two together catch
  // either.
  struct stat kept {};
  ASSERT_EQ(stat((dir / "f_04.png").c_str(), &kept), 0);
  // What a killed render of this host left.
  const std::string torn = ".f_03.png.partial-" + partial_host() + "-" + std::to_string(ended_pid()) + ".png";
  std::ofstream(dir / torn) << "torn";
  // Run without --quiet, since the counts checked below come from the messages on stderr.
  const CommandResult r = run_command(kExe + " render --size 64x36 --frames 0-5 --out " + q(dir / "f_%02d.png") +
                                      " --skip-existing");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("removed 1 partial file left by renders that ended"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": 2 frames of 64x36"), std::string::npos) << r.err;
  EXPECT_EQ(bytes_of(dir / "f_03.png"), f3);
  EXPECT_TRUE(fs::exists(dir / "f_01.png"));
  EXPECT_FALSE(fs::exists(dir / torn));
  struct stat after {};
  ASSERT_EQ(stat((dir / "f_04.png").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, kept.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, kept.st_mtim.tv_nsec);
  // Every frame is there by now, and having nothing to render must still count as success.
  const CommandResult again = run_command(render + " --skip-existing");
  EXPECT_EQ(again.code, 0);
  const CommandResult both = run_command(render + " --skip-existing --force");
  EXPECT_EQ(both.code, 2);
  EXPECT_NE(both.err.find("give only one of --force and --skip-existing"), std::string::npos);
}

// A plan run task by task on this machine, then its join: the frames and the video are those of
// one render, at every depth the tasks write.
TEST(FarmCommand, PlanTasksAndJoinGiveTheRendersFiles) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (const char* bpc : {"8", "16", "32"}) {
    SCOPED_TRACE(std::string("--bpc ") + bpc);
    const fs::path dir = scratch_dir(std::string("join") + bpc);
    const std::string look = std::string(" --size 64x36 --frames 0-6 --quiet --set Palette=Cyan --bpc ") + bpc;
    ASSERT_EQ(run_command(kExe + " render" + look + " --out " + q(dir / "one.mp4")).code, 0);
    // The cd makes the relative --out mean the scratch folder. The commands taken from the JSON
    // run later without it, which works because the plan holds absolute paths.
    const CommandResult planned = run_command("cd " + q(dir) + " && " + kExe + " farm plan" + look +
                                              " --chunk 3 --out farm/clip.mp4 --json");
    ASSERT_EQ(planned.code, 0) << planned.err;
    json::Value doc;
    std::string error;
    ASSERT_TRUE(json::parse(planned.out, doc, error)) << error;
    ASSERT_EQ(doc["tasks"].size(), 3u);
    // Nothing to join before every frame is there: no video, nothing partial.
    const CommandResult early = run_command(doc["join"]["command"].get<std::string>());
    EXPECT_EQ(early.code, 1);
    EXPECT_NE(early.err.find("frame 0 is missing"), std::string::npos) << early.err;
    for (const json::Value& t : doc["tasks"]) ASSERT_EQ(run_command(t["command"].get<std::string>()).code, 0);
    const CommandResult joined = run_command(doc["join"]["command"].get<std::string>());
    ASSERT_EQ(joined.code, 0) << joined.err;
    EXPECT_EQ(bytes_of(dir / "farm" / "clip.mp4"), bytes_of(dir / "one.mp4"));
    // The comparison adds 1 for each entry but the frames folder, so 1 is the video alone. A
    // partial file left by the early or the final join would make it 2.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir / "farm")) entries += e.path().filename() != "clip.frames";
    EXPECT_EQ(entries, 1u) << "a partial video is left";
  }
}

// A range that does not start at frame 0, at an exact NTSC rate, into a name with a percent
// sign: the join's video is the one render's of the same frames, byte for byte; and a join run
// again over its finished video (a farm job submitted again) leaves it as it is.
TEST(FarmCommand, TheJoinTakesTheRangesFramesInOrder) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path dir = scratch_dir("join-range");
  // Starting at 5 shows whether the join begins with the range's first frame and not with frame 0.
  // By 3 the tasks are 5-7, 8-10 and 11 alone.
  const std::string look = " --size 32x18 --frames 5-11 --fps 30000/1001 --quiet";
  ASSERT_EQ(run_command(kExe + " render" + look + " --out " + q(dir / "one.mp4")).code, 0);
  // In --out a percent sign is written %%, as in a printf pattern, so the files are named "100%
  // clip". The single quotes keep the shell from splitting the name at its space.
  const CommandResult planned =
      run_command("cd " + q(dir) + " && " + kExe + " farm plan" + look + " --chunk 3 --out 'farm/100%% clip.mp4' --json");
  ASSERT_EQ(planned.code, 0) << planned.err;
  json::Value doc;
  std::string error;
  ASSERT_TRUE(json::parse(planned.out, doc, error)) << error;
  ASSERT_EQ(doc["tasks"].size(), 3u);
  for (const json::Value& t : doc["tasks"]) ASSERT_EQ(run_command(t["command"].get<std::string>()).code, 0);
  // the frames are numbered as the render numbers them: 5 to 11, nothing else
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "farm" / "100% clip.frames")) names.push_back(e.path().filename().string());
  // A directory is listed in no fixed order. The numbers have leading zeros, so sorting by text is
  // sorting by frame.
  std::sort(names.begin(), names.end());
  std::vector<std::string> numbered;
  // Six digits in all: "0000" and "0" before 5 give 000005, and "0000" before 11 gives 000011.
  for (int n = 5; n <= 11; ++n) numbered.push_back("100% clip_0000" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".png");
  EXPECT_EQ(names, numbered);
  const std::string join = doc["join"]["command"];
  const CommandResult joined = run_command(join);
  ASSERT_EQ(joined.code, 0) << joined.err;
  const fs::path video = dir / "farm" / "100% clip.mp4";
  EXPECT_EQ(bytes_of(video), bytes_of(dir / "one.mp4"));
  struct stat before {};
  ASSERT_EQ(stat(video.c_str(), &before), 0);
  // The video's inode and time were taken after the first join, so finding both unchanged after
  // this one means the finished file was not written again.
  const CommandResult again = run_command(join);
  EXPECT_EQ(again.code, 0) << again.err;
  struct stat after {};
  ASSERT_EQ(stat(video.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// farm slurm through a stand-in sbatch on PATH that keeps its arguments and script: the array
// first, then the join depending on the array's id.
TEST(FarmCommand, SubmitsTheArrayThenTheJoinAfterIt) {
  const fs::path dir = scratch_dir("sbatch");
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  {
    // The inner braces close the stream before the script is run: buffered text would be missing
    // from it, and Linux refuses to execute a file that is open for writing.
    std::ofstream s(bin / "sbatch");
    // n counts the .args files already there, so the first call writes job0 and answers 41 and the
    // second writes job1 and answers 42. "$*" saves the arguments, and cat the script that comes
    // on stdin. The answer has ";cluster" after the id, a form sbatch --parsable can print, and
    // only the id may be taken from it.
    s << "#!/bin/sh\nn=$(ls " << q(dir) << " | grep -c 'args$')\n"
      << "echo \"$*\" > " << q(dir) << "/job$n.args\ncat > " << q(dir) << "/job$n.sh\necho \"$((41 + n));cluster\"\n";
  }
  fs::permissions(bin / "sbatch", fs::perms::owner_all);
  const std::string path = "PATH=" + bin.string() + ":$PATH ";
  const CommandResult r = run_command("cd " + q(dir) + " && " + path + kExe +
                                      " farm slurm --size 64x36 --frames 0-9 --chunk 5 --threads 2 --out clip.mp4");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "array job 41: 2 tasks, frames 0-9 in chunks of 5\n"
                   "join job 42: after every task of 41 has succeeded\n"
                   "frames: " + (dir / "clip.frames" / "clip_%06d.png").string() + "\n"
                   "video: " + (dir / "clip.mp4").string() + "\n");
  EXPECT_EQ(bytes_of(dir / "job0.args"), "--parsable\n");
  // afterok lets the join start only once the array's tasks have all ended with exit code 0. It
  // needs the id from the first answer, so the array must be submitted first.
  EXPECT_EQ(bytes_of(dir / "job1.args"), "--parsable --dependency=afterok:41\n");
  EXPECT_NE(bytes_of(dir / "job0.sh").find("#SBATCH --array=0-1\n"), std::string::npos);
  EXPECT_NE(bytes_of(dir / "job1.sh").find(" farm join "), std::string::npos);
  // Without Slurm's client: a render error that says so.
  const CommandResult none = run_command("PATH=/nonexistent " + kExe + " farm slurm --frames 0-1 --chunk 1 --out a_%d.png");
  // The code is 1, where a wrong command line gives 2. The program is started by its path, so the
  // useless PATH affects only its search for sbatch.
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("cannot start sbatch"), std::string::npos) << none.err;
}

// What vireloom render refuses, the farm refuses before it prints, submits or joins anything:
// the same first line and exit code, for plan, slurm (with and without --dry-run) and join,
// and the stand-in sbatch first on PATH is never called.
TEST(FarmCommand, RefusesWhatRenderRefusesBeforeSubmitting) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed (render refuses a video without it)";
  const fs::path dir = scratch_dir("checks");
  const fs::path bin = dir / "bin", work = dir / "work";
  fs::create_directories(bin);
  fs::create_directories(work);
  {
    // This sbatch leaves a mark when it is called and still answers with an id, so a submission
    // that should not happen shows up as the file sbatch-called.
    std::ofstream s(bin / "sbatch");
    s << "#!/bin/sh\ntouch " << q(dir / "sbatch-called") << "\necho 41\n";
  }
  fs::permissions(bin / "sbatch", fs::perms::owner_all);
  std::ofstream(work / "zoomless.json") << R"({"camera": {"zoom": 0}})";
  std::ofstream(work / "look.json") << R"({"Palete": "Fire"})";
  std::ofstream(work / "file") << "x";
  const struct {
    std::string args;
    const char* says;  // a part of the message
  } cases[] = {
      {"--set Palete=Fire", "unknown parameter \"Palete\""},
      {"--set Palette=Fier", "Palette"},
      {"--set 'Layer Count=999'", "Layer Count"},
      {"--preset missing.json", "missing.json"},
      {"--preset look.json", "Palete"},
      {"--scene missing.json", "missing.json"},
      {"--scene zoomless.json", "camera zoom must be above 0"},
      {"--layer missing.png", "missing.png"},
      {"--size 641x361", "needs an even width and height: give --size 640x360"},
      {"--size 64x36 --layer " + q(work / "plate.png"), "--layer"},
  };
  // Made at 32x18 for the last case, which gives it as a layer to 64x36 frames. It must exist, or
  // that case would only repeat the one for a missing file.
  ASSERT_EQ(run_command(kExe + " render --quiet --size 32x18 --time 0 --out " + q(work / "plate.png")).code, 0);
  const std::string path = "cd " + q(work) + " && PATH=" + q(bin) + ":$PATH " + kExe;
  const std::string out = " --frames 0-3 --out clip.mp4";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // The render's refusal is the measure for the farm's: the loop below compares exit code and
    // first line with it, not with a text of its own.
    const CommandResult render = run_command(path + " render " + c.args + out);
    EXPECT_EQ(render.code, 2) << render.err;
    EXPECT_NE(render.err.find(c.says), std::string::npos) << render.err;
    const std::string first_line = render.err.substr(0, render.err.find('\n') + 1);
    for (const char* action : {"plan --chunk 2", "slurm --chunk 2", "slurm --chunk 2 --dry-run", "join"}) {
      SCOPED_TRACE(action);
      const CommandResult farm = run_command(path + " farm " + action + " " + c.args + out);
      EXPECT_EQ(farm.code, render.code) << farm.err;
      EXPECT_EQ(farm.err.substr(0, farm.err.find('\n') + 1), first_line);
      // Neither a plan nor a dry run's scripts may reach stdout before the checks have passed.
      EXPECT_EQ(farm.out, "");
    }
  }
  // The output folder, as render finds it, and Slurm's log folder.
  const struct {
    std::string args;
    const char* says;
  } outputs[] = {
      {"--frames 0-3 --chunk 2 --out file/clip.mp4", "cannot write file/clip.mp4: file is not a folder"},
      {"--frames 0-3 --chunk 2 --out clip.mp4 --output logs/%A_%a.out",
       "/logs is not there (Slurm makes none; make it, or name a log file in a folder that is)"},
  };
  for (const auto& c : outputs) {
    SCOPED_TRACE(c.args);
    const CommandResult farm = run_command(path + " farm slurm " + c.args);
    EXPECT_EQ(farm.code, 2) << farm.err;
    EXPECT_NE(farm.err.find(c.says), std::string::npos) << farm.err;
  }
  // Must come before the good submission at the end, which creates this mark.
  EXPECT_FALSE(fs::exists(dir / "sbatch-called"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // Just the files the test made itself: refused commands leave no clip.frames folder, no video
  // and no partial file.
  EXPECT_EQ(left, (std::vector<std::string>{"file", "look.json", "plate.png", "zoomless.json"}));
  // and what is right is submitted
  const CommandResult fine = run_command(path + " farm slurm --size 64x36 --frames 0-3 --chunk 2 --out clip.mp4 --quiet");
  EXPECT_EQ(fine.code, 0) << fine.err;
  EXPECT_TRUE(fs::exists(dir / "sbatch-called"));
}
