// No name, setting or path becomes script text: the plan farm plan prints and the scripts farm
// slurm submits are run with bash, where sbatch and the vireloom they start are stand-ins that
// keep their arguments, for names made to break out of their words; names with control
// characters are refused. And the quoting of single words, byte by byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "farm_command.h"
#include "folder_tree.h"
#include "json_io.h"
#include "run_command.h"
#include "shell_words.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = VIRELOOM_EXE;

// Runs argv[0] by path in `cwd`, without a shell, with `env` added to this process's
// environment; what it printed on stdout and stderr.
CommandResult run_argv(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env = {}) {
  static int runs = 0;
  const fs::path err_file =
      fs::temp_directory_path() / ("vireloom-farm-stderr-" + std::to_string(getpid()) + "-" + std::to_string(++runs));
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (chdir(cwd.c_str()) == 0) execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  CommandResult r;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = slurp(err_file);
  fs::remove(err_file);
  return r;
}

void write_script(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, fs::perms::owner_all);
}

// Words written NUL-terminated, one after another.
std::vector<std::string> nul_words(const std::string& bytes) {
  std::vector<std::string> words;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = bytes.find('\0', at);
    if (end == std::string::npos) break;
    words.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// A stand-in that keeps its arguments, NUL-terminated, in a file of its own under $REC.
const char* const kRecorder = "#!/bin/bash\nf=$(mktemp \"$REC/call.XXXXXX\")\nprintf '%s\\0' \"$@\" > \"$f\"\n";

// A stand-in sbatch: its arguments and its script (stdin) kept under $REC as sbatchN.args and
// sbatchN.sh, and the id 41 + N answered as --parsable does.
const char* const kSbatch =
    "#!/bin/bash\nn=$(cat \"$REC/count\" 2>/dev/null || echo 0)\necho $((n + 1)) > \"$REC/count\"\n"
    "printf '%s\\0' \"$@\" > \"$REC/sbatch$n.args\"\ncat > \"$REC/sbatch$n.sh\"\necho \"$((41 + n));cluster\"\n";

// "%" of a name as a frame pattern holds it.
std::string doubled_percent(const std::string& s) {
  std::string out;
  for (const char c : s) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

bool valid_json_text(const std::string& s) {
  try {
    (void)json::Value(s).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

}  // namespace

// Each byte, alone and inside a word, and words the shell would take for something else: the
// shell reads every word back as it was, in bash and in the system's sh.
TEST(ShellWords, EveryByteReadsBackAsItWas) {
  std::vector<std::string> words = {"", " ", "''", "'\\''", "a b", "--out", "~", "~/x", "a=~", "$HOME", "${IFS}",
                                    "!", "!!", "#", "a#b", "*", "[a]", "{a,b}", "%1", "-", "\xc3\xa9", "\xff\xfe"};
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    words.push_back(std::string(1, c));
    words.push_back(std::string("a") + c + "b");
    words.push_back(std::string(1, c) + c + "-x");
  }
  const fs::path dir = scratch_dir("shell-words");
  write_script(dir / "words.sh", "for w in " + shell_command(words) + "; do printf '%s\\0' \"$w\"; done\n");
  for (const char* shell : {"bash", "sh"}) {
    SCOPED_TRACE(shell);
    const CommandResult r = run_command(std::string(shell) + " '" + (dir / "words.sh").string() + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> back = nul_words(r.out);
    ASSERT_EQ(back.size(), words.size());
    for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(back[i], words[i]) << "word " << i << ": " << escaped_text(words[i]);
  }
  // Plain words stay as they are, whatever the locale would say of bytes above 127.
  EXPECT_EQ(shell_word("/opt/v-1.2/bin/vireloom"), "/opt/v-1.2/bin/vireloom");
  EXPECT_EQ(shell_word("\xe9"), "'\xe9'");
}

// A program whose name the shell would read as an assignment or a reserved word, first on a
// command line, is still the program that runs.
TEST(ShellWords, TheFirstWordIsAlwaysTheProgram) {
  const fs::path dir = scratch_dir("first-word");
  const std::vector<std::string> names = {"a=b", "if", "time", "while", "do", "x_1=", "plain"};
  std::string script;
  for (const std::string& n : names) {
    write_script(dir / n, "#!/bin/sh\nprintf '%s|%s\\n' \"$(basename \"$0\")\" \"$*\"\n");
    script += shell_command({n, "x", "y"}) + "\n";
  }
  write_script(dir / "run.sh", script);
  const CommandResult r = run_command("PATH='" + dir.string() + "':$PATH bash '" + (dir / "run.sh").string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  std::string expected;
  for (const std::string& n : names) expected += n + "|x y\n";
  EXPECT_EQ(r.out, expected);
}

TEST(ShellWords, ControlCharactersAreFoundAndShownEscaped) {
  EXPECT_EQ(control_character("clip.mp4"), std::string::npos);
  EXPECT_EQ(control_character("caf\xc3\xa9 \xff"), std::string::npos);
  EXPECT_EQ(control_character("a\nb"), 1u);
  EXPECT_EQ(control_character(std::string("ab\0", 3)), 2u);
  EXPECT_EQ(control_character("\x7f"), 0u);
  EXPECT_EQ(escaped_text("a\nb\r\tc\x1b[2J\x7f\\n"), "a\\nb\\r\\tc\\x1B[2J\\x7F\\n");
}

// The plan that farm plan prints and the two scripts farm slurm submits, each run with bash:
// every name stays one word, exactly as given, and nothing of it runs.
TEST(FarmScripts, HostileNamesStayTheWordsTheyWere) {
  const struct {
    const char* name;
    const char* ext;  // a video, or an image sequence
  } cases[] = {
      {"$(touch PWNED)", ".mp4"},
      {"`touch PWNED`", "_%02d.png"},
      {"'; touch PWNED; '", ".mp4"},
      {"\"; touch PWNED; \"", "_%02d.png"},
      {"--force clip", ".mp4"},
      {"-y", "_%02d.exr"},
      {"a  b c", ".mov"},
      {"\xff\xfe not UTF-8 \xc3(", ".mp4"},
      {"& | ; < > * ? [x] ~ ! # { } \\ $HOME ${IFS} =x", "_%02d.png"},
      {"100%% done", "_%02d.png"},
      {"caf\xc3\xa9 \xe2\x80\xa8 \xe2\x80\xae", ".webm"},  // a Unicode line separator, a right-to-left mark
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = c.name;
    SCOPED_TRACE(escaped_text(name) + c.ext);
    const fs::path dir = scratch_dir("hostile-" + std::to_string(index++));
    const fs::path work = dir / "work", rec = dir / "rec", bin = dir / "bin";
    // The program itself lives in a folder of a hostile name too.
    const fs::path prog_dir = dir / ("opt " + name);
    const fs::path prog = prog_dir / "vireloom";
    for (const fs::path& d : {work, rec, bin, prog_dir}) fs::create_directories(d);
    write_script(bin / "sbatch", kSbatch);
    std::error_code ec;
    fs::create_hard_link(kExe, prog, ec);  // the program's path is where it was started from
    if (ec) fs::copy_file(kExe, prog);
    const std::vector<std::string> env = {"PATH=" + bin.string() + ":" + std::getenv("PATH"), "REC=" + rec.string()};

    const std::string out = name + c.ext;
    const bool video = std::string(c.ext).find('%') == std::string::npos;
    // The farm reads the preset and the scene as render does: they are there, under the names.
    std::ofstream(work / (name + ".json")) << R"({"Palette": "Cyan"})";
    std::ofstream(work / (name + " scene.json")) << R"({"composition": {"width": 32, "height": 18}})";
    const std::vector<std::string> args = {"--size", "32x18", "--fps", "25", "--set=Palette=Cyan",
                                           "--preset=" + name + ".json", "--scene", name + " scene.json",
                                           "--frames", "0-3", "--chunk", "2", "--out=" + out, "--threads", "1"};
    auto farm = [&](const std::vector<std::string>& action) {
      std::vector<std::string> argv = {prog.string(), "farm"};
      argv.insert(argv.end(), action.begin(), action.end());
      argv.insert(argv.end(), args.begin(), args.end());
      return run_argv(argv, work, env);
    };
    const CommandResult plan = farm({"plan"});
    ASSERT_EQ(plan.code, 0) << plan.err;
    const CommandResult submitted = farm({"slurm"});
    ASSERT_EQ(submitted.code, 0) << submitted.err;
    const bool json_text = valid_json_text(name);
    const CommandResult json_plan = farm({"plan", "--json"});
    EXPECT_EQ(json_plan.code, json_text ? 0 : 2) << json_plan.err;

    // The words each task and the join are to get.
    const std::string w = work.string();
    const std::string frames =
        video ? w + "/" + doubled_percent(name) + ".frames/" + doubled_percent(name) + "_%06d.png" : w + "/" + out;
    const std::vector<std::string> given = {"--size", "32x18", "--fps", "25", "--set", "Palette=Cyan",
                                            "--preset", w + "/" + name + ".json", "--scene",
                                            w + "/" + name + " scene.json", "--threads", "1"};
    std::vector<std::vector<std::string>> intended;
    for (const char* range : {"0-1", "2-3"}) {
      std::vector<std::string> task = {"render"};
      task.insert(task.end(), given.begin(), given.end());
      task.insert(task.end(), {"--out", frames, "--frames", range, "--skip-existing"});
      intended.push_back(task);
    }
    if (video) {
      std::vector<std::string> join = {"farm", "join"};
      join.insert(join.end(), given.begin(), given.end());
      join.insert(join.end(), {"--out", w + "/" + out, "--frames", "0-3", "--skip-existing"});
      intended.push_back(join);
    }
    if (json_text && json_plan.code == 0) {
      json::Value doc;
      std::string error;
      ASSERT_TRUE(json::parse(json_plan.out, doc, error)) << error;
      for (size_t k = 0; k < 2; ++k) {
        std::vector<std::string> argv = doc["tasks"][k]["argv"];
        EXPECT_EQ(argv.front(), prog.string());
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), intended[k]);
      }
    }

    // What was submitted: the array, then the join after it.
    EXPECT_EQ(nul_words(slurp(rec / "sbatch0.args")), (std::vector<std::string>{"--parsable"}));
    if (video) {
      EXPECT_EQ(nul_words(slurp(rec / "sbatch1.args")),
                (std::vector<std::string>{"--parsable", "--dependency=afterok:41"}));
    }
    EXPECT_EQ(fs::exists(rec / "sbatch1.sh"), video);
    EXPECT_FALSE(fs::exists(rec / "sbatch2.sh"));

    // Now the program is a stand-in that keeps its words, and the plan and scripts run.
    fs::remove(prog);
    write_script(prog, kRecorder);
    write_script(work / "plan.sh", plan.out);
    std::vector<std::vector<std::string>> runs = {{"bash", "plan.sh"}};
    for (const char* k : {"0", "1"}) runs.push_back({"env", std::string("SLURM_ARRAY_TASK_ID=") + k, "bash", (rec / "sbatch0.sh").string()});
    if (video) runs.push_back({"bash", (rec / "sbatch1.sh").string()});
    for (const auto& r : runs) {
      std::vector<std::string> argv = {"/usr/bin/env"};
      argv.insert(argv.end(), r.begin(), r.end());
      const CommandResult ran = run_argv(argv, work, env);
      EXPECT_EQ(ran.code, 0) << r.back() << ": " << ran.err;
    }
    // Every command ran once from the plan and once from the scripts, with exactly its words.
    std::vector<std::vector<std::string>> calls;
    for (const auto& e : fs::directory_iterator(rec)) {
      if (e.path().filename().string().rfind("call.", 0) == 0) calls.push_back(nul_words(slurp(e.path())));
    }
    std::vector<std::vector<std::string>> expected = intended;
    expected.insert(expected.end(), intended.begin(), intended.end());
    std::sort(calls.begin(), calls.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
    // and nothing else happened: no file but the ones of this test
    std::set<std::string> known = {"work", "work/plan.sh", "work/" + name + ".json", "work/" + name + " scene.json",
                                   "rec", "rec/count", "rec/sbatch0.args", "rec/sbatch0.sh",
                                   "bin", "bin/sbatch", prog_dir.filename().string(),
                                   (prog_dir.filename() / "vireloom").string()};
    if (video) known.insert({"rec/sbatch1.args", "rec/sbatch1.sh"});
    for (const auto& [p, what] : tree(dir, TreeFiles::sizes)) {
      if (p.rfind("rec/call.", 0) == 0) continue;
      EXPECT_TRUE(known.count(p)) << "a stray file: " << escaped_text(p);
    }
  }
}

// Control characters in any name, setting or path that would reach the plan or the scripts are
// refused before anything is printed or submitted: a usage error that names the option.
TEST(FarmScripts, ControlCharactersAreRefusedNamingTheOption) {
  const struct {
    const char* option;
    std::string value;
    const char* folder;  // the command runs in work/<folder>
  } cases[] = {
      {"--out", "clip\ntouch PWNED\n#.mp4", ""},
      {"--out", "clip\r.mp4", ""},
      {"--out", "f\t_%04d.png", ""},
      {"--set", "Palette=\x1b[2J", ""},
      {"--preset", "look\n.json", ""},
      {"--scene", "cam\x7f.json", ""},
      {"--layer", "plate\n.png", ""},
      {"--module", "lib\nVireloom.so", ""},
      // a relative name in a folder whose own name breaks lines: the absolute path is what goes
      {"--out", "clip.mp4", "shot\ntouch PWNED\n#"},
      {"--preset", "look.json", "shot\x1b"},
  };
  const fs::path dir = scratch_dir("control");
  const fs::path bin = dir / "bin", rec = dir / "rec";
  fs::create_directories(bin);
  fs::create_directories(rec);
  write_script(bin / "sbatch", kSbatch);
  const std::vector<std::string> env = {"PATH=" + bin.string() + ":" + std::getenv("PATH"), "REC=" + rec.string()};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + escaped_text(c.value) + " in " + escaped_text(c.folder));
    const fs::path work = dir / "work" / c.folder;
    fs::create_directories(work);
    for (const char* action : {"plan", "slurm"}) {
      std::vector<std::string> argv = {kExe, "farm", action, "--frames", "0-3", "--chunk", "2",
                                       std::string(c.option) + "=" + c.value};
      if (std::string(c.option) != "--out") argv.push_back("--out=" + (dir / "clip.mp4").string());
      const CommandResult r = run_argv(argv, work, env);
      EXPECT_EQ(r.code, 2) << action;
      EXPECT_EQ(r.out, "") << action;
      EXPECT_EQ(r.err.rfind("vireloom: " + std::string(c.option) + " ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("holds a control character"), std::string::npos) << r.err;
      // The message shows the name escaped: it is one line, then the usage.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    }
  }
  EXPECT_TRUE(fs::is_empty(rec)) << "sbatch was called";
  EXPECT_FALSE(fs::exists(dir / "work" / "PWNED"));
  // A JSON plan holds text: names that are not UTF-8 are refused there (and only there).
  const CommandResult json = run_argv({kExe, "farm", "plan", "--json", "--frames", "0-1", "--chunk", "2", "--out=\xff.mp4"}, dir);
  EXPECT_EQ(json.code, 2);
  EXPECT_NE(json.err.find("--out " + dir.string() + "/\xff.mp4 is not UTF-8 text"), std::string::npos) << json.err;
  EXPECT_EQ(json.out, "");
}

// A plan made by a caller rather than from a command line may hold any text: the scripts'
// comments still show it on their one line.
TEST(FarmScripts, CommentsShowControlCharactersEscaped) {
  FarmPlan plan;
  plan.first = 0;
  plan.last = 1;
  plan.chunk = 2;
  plan.output = "/v/clip\ntouch PWNED\n#.mp4";
  plan.frame_files = "/v/clip\ntouch PWNED\n#.frames/clip_%06d.png";
  plan.render.format = OutputFormat::video;
  plan.tasks.push_back({0, 1, {"true", "--out", plan.frame_files}});
  plan.join = {"true", "--out", plan.output};
  const fs::path dir = scratch_dir("comments");
  for (const std::string& script : {slurm_array_script(plan), slurm_join_script(plan), farm_plan_text(plan)}) {
    SCOPED_TRACE(script);
    EXPECT_NE(script.find("/v/clip\\ntouch PWNED\\n#."), std::string::npos);
    write_script(dir / "s.sh", script);
    const CommandResult r = run_argv({"/usr/bin/env", "SLURM_ARRAY_TASK_ID=0", "bash", "s.sh"}, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / "PWNED"));
  }
}
