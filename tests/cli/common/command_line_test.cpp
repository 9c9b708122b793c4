// The option table of the command line, parsed in the process: the forms a value takes, the
// refusals and their messages, and help that lists what the parser takes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "inspect_command.h"
#include "render_command.h"

namespace {

// A table of two commands and what one command line made of it.
struct Parsed {
  // The order of these members matters: the default initialisers of render_cmd and inspect_cmd run
  // in declaration order and use table, render and inspect, so those three must stay above them.
  // Both commands are registered against this very object's members, which ties it to its address.
  CommandTable table;
  RenderOptions render;
  InspectOptions inspect;
  const CLI::App* render_cmd = &add_render_command(table, render);
  const CLI::App* inspect_cmd = &add_inspect_command(table, inspect);
  int code = 0;  // -1: the command runs
  std::string out, err;
  const CLI::App* chosen = nullptr;
};

// Built on the heap so that the object the commands were registered with never moves; only the
// owning pointer is handed on.
std::unique_ptr<Parsed> parse_line(const std::vector<std::string>& args) {
  auto p = std::make_unique<Parsed>();
  // Both streams are captured before the parse and collected straight after it. GoogleTest allows
  // one open capture per stream, so a return between the two steps would break the next call.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p->code = p->table.parse(args);
  p->out = testing::internal::GetCapturedStdout();
  p->err = testing::internal::GetCapturedStderr();
  p->chosen = p->table.chosen();
  return p;
}

const Parsed& parse(const std::vector<std::string>& args) {
  // Growing the vector moves only the unique_ptrs, so a reference from an earlier call outlives
  // later ones; the tests hold several at once. Entries stay until the process ends.
  static std::vector<std::unique_ptr<Parsed>> kept;  // the commands' pointers stay valid
  kept.push_back(parse_line(args));
  return *kept.back();
}

}  // namespace

TEST(CommandLine, ValuesComeJoinedOrSeparateAndInOrder) {
  // The first --set value has spaces and its own equals sign. In --set=Loop=off only the first
  // equals sign ends the option name, leaving Loop=off as the value.
  const Parsed& a = parse({"render", "--size=64x36", "--set", "Speed (cells per sec)=20", "--set=Loop=off",
                          "--out", "-y.mp4", "--time", "-1", "--quiet"});
  // Stops here on a refusal, since the fields below say nothing useful if the parse failed.
  ASSERT_EQ(a.code, -1) << a.err;
  EXPECT_EQ(a.chosen, a.render_cmd);
  EXPECT_EQ(a.render.size, "64x36");
  EXPECT_EQ(a.render.params.assignments, (std::vector<std::string>{"Speed (cells per sec)=20", "Loop=off"}));
  EXPECT_EQ(a.render.out, "-y.mp4");  // a value may start with a dash
  EXPECT_EQ(a.render.time, "-1");
  EXPECT_TRUE(a.render.quiet);
  EXPECT_FALSE(a.render.force);
  // the last of a repeated single value counts
  EXPECT_EQ(parse({"render", "--fps", "24", "--fps=30"}).render.fps, "30");
  // a list runs to the next option
  const Parsed& px = parse({"inspect", "--pixels", "0,0", "-1,0", "7,8", "--frame", "f.json"});
  ASSERT_EQ(px.code, -1) << px.err;
  // A leading dash does not end the list: -1,0 is kept as a pixel, while --frame closes it and
  // takes its own value.
  EXPECT_EQ(px.inspect.pixels, (std::vector<std::string>{"0,0", "-1,0", "7,8"}));
  EXPECT_EQ(px.inspect.frame, "f.json");
}

TEST(CommandLine, RefusalsSayWhatIsWrongAndWhereHelpIs) {
  const struct {
    std::vector<std::string> args;
    // The expected start of the error output. In the first case --threads is not swallowed as the
    // value of --out, although -y.mp4 is accepted as one elsewhere. For --dur=2 the message names
    // --dur without the joined value.
    const char* says;
  } cases[] = {
      {{"render", "--out", "--threads", "4"}, "vireloom: --out needs a value\n"},
      {{"render", "--out"}, "vireloom: --out needs a value\n"},
      {{"render", "--out="}, "vireloom: --out needs a value\n"},
      {{"render", "--set"}, "vireloom: --set needs \"Name=Value\"\n"},
      {{"render", "--preset"}, "vireloom: --preset needs a file\n"},
      {{"inspect", "--pixels"}, "vireloom: --pixels needs at least one X,Y\n"},
      {{"render", "--sise", "64x36"}, "vireloom: unknown option --sise (did you mean --size?)\n"},
      {{"render", "--qiuet"}, "vireloom: unknown option --qiuet (did you mean --quiet?)\n"},
      {{"render", "--dur=2"}, "vireloom: unknown option --dur (did you mean --duration?)\n"},
      {{"render", "--frobnicate"}, "vireloom: unknown option --frobnicate\n"},
      {{"render", "out.mp4"}, "vireloom: unexpected argument out.mp4\n"},
      {{"rendr"}, "vireloom: unknown command rendr (did you mean render?)\n"},
      {{"--bogus"}, "vireloom: unknown option --bogus\n"},
  };
  for (const auto& c : cases) {
    // Some cases have a single argument, so the second is read only if it exists.
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const Parsed& p = parse(c.args);
    // A refusal gives 2, distinct from 0 for help or version and -1 for a command that is to run.
    EXPECT_EQ(p.code, 2);
    EXPECT_EQ(p.out, "");
    // the message, then the usage line, then where the options are explained
    EXPECT_EQ(p.err.rfind(c.says, 0), 0u) << p.err;
    // The first word picks which usage and hint to expect: rendr and --bogus name no command, so
    // they get the general ones.
    const bool command = c.args.front() == "render" || c.args.front() == "inspect";
    EXPECT_NE(p.err.find(command ? "\nusage: vireloom " + c.args.front() : "\nusage: vireloom COMMAND"), std::string::npos)
        << p.err;
    const std::string hint = command ? "Run vireloom " + c.args.front() + " --help for the options.\n"
                                     : "Run vireloom --help for the commands.\n";
    EXPECT_EQ(p.err.substr(p.err.size() - hint.size()), hint) << p.err;
  }
  const Parsed& none = parse({});
  EXPECT_EQ(none.code, 2);
  // With no arguments there is no message line, so the usage text must start at position 0.
  EXPECT_EQ(none.err.rfind("usage: vireloom COMMAND", 0), 0u) << none.err;
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  const Parsed& help = parse({"render", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: vireloom render [OPTIONS]\n", 0), 0u) << help.out;
  // every option the parser takes is in the help, with its value's name
  for (const CLI::Option* o : help.render_cmd->get_options()) {
    // CLI11 keeps long names without their dashes, so they are put back here. Taking front()
    // requires each option to have a long name; one with an empty type name is looked up by its
    // name alone.
    const std::string head = "--" + o->get_lnames().front() + (o->get_type_name().empty() ? "" : " " + o->get_type_name());
    EXPECT_NE(help.out.find(head), std::string::npos) << head;
  }
  const Parsed& top = parse({"--help"});
  EXPECT_EQ(top.code, 0);
  // The newline and padding pin the name to its column in the command list, so a mention of render
  // in running text does not match.
  EXPECT_NE(top.out.find("\n  render    "), std::string::npos) << top.out;
  EXPECT_NE(top.out.find("\n  inspect   "), std::string::npos) << top.out;
  const Parsed& version = parse({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("vireloom ", 0), 0u);
}

TEST(CommandLine, NearestNameIsATypoOrAnAbbreviationOnly) {
  const std::vector<std::string> known = {"--size", "--set", "--scene", "--duration", "--downsample", "--quiet"};
  // One wrong letter, then two swapped letters, a prefix, and another swap. A name close to
  // nothing known yields an empty string.
  EXPECT_EQ(nearest_name("--sise", known), "--size");
  EXPECT_EQ(nearest_name("--secne", known), "--scene");
  EXPECT_EQ(nearest_name("--down", known), "--downsample");
  EXPECT_EQ(nearest_name("--quite", known), "--quiet");
  EXPECT_EQ(nearest_name("--colour", known), "");
  EXPECT_EQ(nearest_name("-x", known), "");
}
