#include "farm_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "child_process.h"
#include "cli_common.h"
#include "frame_output.h"
#include "image_read.h"
#include "json_io.h"
#include "platform.h"
#include "progress.h"
#include "render_session.h"


namespace fs = std::filesystem;

namespace {

const CommandInfo kFarm = {
    "farm", "split a render into chunks of frames for a render farm (a task plan, or Slurm)",
    "vireloom farm plan [RENDER OPTIONS] --frames A-B|--duration S --chunk N [--json]\n"
    "vireloom farm slurm [RENDER OPTIONS] --frames A-B|--duration S --chunk N [--max-parallel M] [--partition P]\n"
    "                    [--time LIMIT] [--mem SIZE] [--output LOG] [--dry-run]\n"
    "vireloom farm join [RENDER OPTIONS] --frames A-B",
    "Splits the frames A to B of a render into tasks of N frames, each a vireloom render command\n"
    "line with the same settings (preset, scene and layer files by absolute path) and\n"
    "--skip-existing, so that a task run again renders only what is missing. A video output is\n"
    "rendered as images beside it (clip.mp4: clip.frames/clip_000000.png ...) and joined by a\n"
    "last task, vireloom farm join, with the encoder settings of vireloom render.\n"
    "  plan   prints the tasks, one command line each, and the join; --json for a document\n"
    "         any engine that runs command lines can take\n"
    "  slurm  submits one job array (a chunk per array task) and the join job (after the whole\n"
    "         array succeeded) with sbatch, and prints their ids; --dry-run prints the scripts\n"
    "  join   encodes the video from the frames of the tasks\n"
    "Before it prints or submits anything the farm checks what vireloom render checks (settings,\n"
    "presets, scene, layer, the size for the codec, the output folder). Every node needs the\n"
    "vireloom build at the same path and the files on a shared path (see docs/farms.md).",
    "SIGTERM (Slurm's scancel and time limit), SIGHUP and Ctrl-C stop a task as Ctrl-C stops\n"
    "vireloom render: finished frames stay, a video being joined is removed.\n"
    "Exit codes: 0 success, 1 a render, join or submit error or a stopped task, 2 bad usage."};

const char* const kActions[] = {"plan", "slurm", "join"};

// The options whose values are files: handed on by absolute path, since a task runs wherever
// the farm starts it.
bool is_path_option(const std::string& name) {
  return name == "--scene" || name == "--layer" || name == "--preset" || name == "--module" || name == "--glyphs";
}

std::string absolute(const std::string& path) {
  std::error_code ec;
  const fs::path a = fs::absolute(path, ec);
  return ec ? path : a.lexically_normal().string();
}

// Where this program is, so that the tasks start the same build.
std::string program_path() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("vireloom") : self.string();
}

// One render option handed on to the tasks: a switch, or an option with one value.
struct HandedOn {
  std::string name;
  bool has_value = false;
  std::string value;
};

// The render options as given, for a task's command line: files by absolute path; the output,
// the frames and what to do with existing files are the task's own.
std::vector<HandedOn> handed_on_options(const FarmOptions& o) {
  std::vector<HandedOn> handed;
  for (const CLI::Option* opt : o.render_options) {
    if (opt->count() == 0 || opt->get_lnames().empty()) continue;
    const std::string name = "--" + opt->get_lnames().front();
    if (name == "--out" || name == "--frames" || name == "--duration" || name == "--force" || name == "--skip-existing")
      continue;
    if (opt->get_expected_max() == 0) {  // a switch
      handed.push_back({name, false, ""});
      continue;
    }
    std::vector<std::string> values = opt->results();
    if (opt->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeLast && values.size() > 1)
      values.erase(values.begin(), values.end() - 1);
    for (const std::string& v : values) handed.push_back({name, true, is_path_option(name) ? absolute(v) : v});
  }
  return handed;
}

// A Slurm time limit: minutes, M:S, H:M:S, D-H, D-H:M or D-H:M:S, or UNLIMITED.
bool slurm_time(const std::string& t) {
  if (t == "UNLIMITED" || t == "INFINITE") return true;
  const size_t dash = t.find('-');
  const std::string days = dash == std::string::npos ? "" : t.substr(0, dash);
  const std::string clock = dash == std::string::npos ? t : t.substr(dash + 1);
  auto digits = [](const std::string& s) {
    return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dash != std::string::npos && !digits(days)) return false;
  size_t parts = 0;
  for (size_t at = 0; at <= clock.size(); ++parts) {
    const size_t end = std::min(clock.find(':', at), clock.size());
    if (!digits(clock.substr(at, end - at))) return false;
    at = end + 1;
  }
  return parts <= 3;
}

// A Slurm memory size: a whole number, with K, M, G or T (megabytes without).
bool slurm_memory(const std::string& m) {
  const size_t unit = m.find_first_not_of("0123456789");
  if (unit == 0 || m.size() > 12) return false;
  return unit == std::string::npos || (unit + 1 == m.size() && std::string("KMGTkmgt").find(m[unit]) != std::string::npos);
}

// farm slurm's --time, --mem and --output as sbatch's own arguments; false with the usage error.
bool plan_sbatch_options(const FarmOptions& o, FarmPlan& p, std::string& error) {
  if (!o.time_limit.empty() && !slurm_time(o.time_limit)) {
    error = "--time takes a Slurm time limit: minutes (90), H:MM:SS (1:30:00) or D-HH (2-12), not " + o.time_limit;
    return false;
  }
  if (!o.mem.empty() && !slurm_memory(o.mem)) {
    error = "--mem takes a task's memory as Slurm does: 4G, 500M (megabytes without a unit), not " + o.mem;
    return false;
  }
  if (!o.time_limit.empty()) p.sbatch_options.push_back("--time=" + o.time_limit);
  if (!o.mem.empty()) p.sbatch_options.push_back("--mem=" + o.mem);
  if (!o.log.empty()) p.sbatch_options.push_back("--output=" + absolute(o.log));
  return true;
}

std::vector<std::string> handed_on_words(const std::vector<HandedOn>& handed) {
  std::vector<std::string> args;
  for (const HandedOn& h : handed) {
    args.push_back(h.name);
    if (h.has_value) args.push_back(h.value);
  }
  return args;
}

// Every text of the command line that reaches the tasks' command lines, the scripts and the
// printed plan goes there as quoted words, and with no control character at all: a line break in
// a name would end a script's comment, and no engine or reader of a plan should meet one. A JSON
// plan holds text only, so its names are UTF-8. False with the usage error, naming the option.
bool check_script_texts(const FarmPlan& p, const FarmOptions& o, const std::vector<HandedOn>& handed,
                        const std::string& program, std::string& error) {
  const bool json = o.json;
  std::vector<std::pair<std::string, std::string>> texts = {{"--out", p.output}};
  if (!o.log.empty()) texts.emplace_back("--output", absolute(o.log));
  for (const HandedOn& h : handed) {
    if (h.has_value) texts.emplace_back(h.name, h.value);
  }
  texts.emplace_back("", program);
  for (const auto& [option, text] : texts) {
    const std::string what = (option.empty() ? "the path of this vireloom, " : option + " ") + escaped_text(text);
    const size_t at = control_character(text);
    if (at != std::string::npos) {
      error = what + " holds a control character (" + escaped_text(text.substr(at, 1)) +
              "), which a farm's scripts and plans do not take";
      return false;
    }
    if (json && !is_utf8(text)) {
      error = what + " is not UTF-8 text, which a JSON plan cannot hold (farm plan without --json takes it)";
      return false;
    }
  }
  return true;
}

// "%" of a file name as a frame pattern writes it.
std::string pattern_text(const std::string& s) {
  std::string out;
  for (const char c : s) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string frames_text(long first, long last) { return std::to_string(first) + "-" + std::to_string(last); }

// A Slurm job name of the output's name: safe characters only.
std::string job_name(const FarmPlan& plan) {
  std::string stem = fs::path(plan.render.format == OutputFormat::video ? plan.output : plan.frame_files).stem().string();
  stem.erase(std::remove(stem.begin(), stem.end(), '%'), stem.end());
  for (char& c : stem) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  }
  return "vireloom-" + stem.substr(0, 40);
}

// The job id of sbatch --parsable ("1234" or "1234;cluster").
std::string job_id(const std::string& output) {
  std::string id = output.substr(0, output.find_first_of(";\n"));
  const bool digits = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? id : std::string();
}

// One sbatch of a script; the job id, or "" with the error printed.
std::string submit(const std::string& script, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"sbatch", "--parsable"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string output;
  const int code = run_program(args, script, output);
  if (code < 0) {
    fail(kExitRenderError, "cannot start sbatch (is Slurm's client installed, and SLURM_CONF set where needed?)");
    return "";
  }
  const std::string id = job_id(output);
  if (code != 0 || id.empty()) {
    fail(kExitRenderError, "sbatch failed" + (output.empty() ? std::string() : ": " + output));
    return "";
  }
  return id;
}

// A frame read back, in a world of the render's depth, as the encoder takes it.
std::vector<uint8_t> join_frame(const LoadedImage& image, int bpc, bool alpha) {
  HostWorld world;
  host_make_world(world, image.width, image.height, bpc, 0, 0);
  const float* px = image.rgba.data();
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x, px += 4) host_world_set_pixel(world, x, y, PF_PixelFloat{px[3], px[0], px[1], px[2]});
  }
  return video_frame(alpha, world);
}

// The join: every frame of the range, read back into a world of the render's depth, goes to
// the encoder as vireloom render would have sent it. A stop signal ends it as Ctrl-C ends a
// render: the unfinished video goes.
int run_join(const FarmPlan& plan) {
  const RenderPlan& r = plan.render;
  std::string error;
  Interruption interruption;
  remove_stale_partials({r.out});
  if (r.skip_existing && missing_files({r.out}).empty()) {
    if (!r.quiet) std::fprintf(stderr, "%s exists; nothing to join\n", r.out.c_str());
    return kExitOk;
  }
  if (!may_write(r.out, r.force, error)) return fail(kExitUsage, error);
  VideoFile video;
  Progress progress(static_cast<int>(plan.last - plan.first + 1), r.quiet);
  auto drop = [&](const std::string& message) {
    video.drop();
    progress.finish();
    // A signal to the whole job (Slurm's scancel) may have stopped ffmpeg first.
    return fail(kExitRenderError, interruption.requested() ? interruption.what() + "; " + r.out + " was not written" : message);
  };
  int width = 0, height = 0;
  for (long n = plan.first; n <= plan.last; ++n) {
    if (interruption.requested()) return drop("");
    const std::string file = frame_name(r.pattern, n);
    LoadedImage image;
    if (!read_image(file, image, error)) return drop("frame " + std::to_string(n) + " is missing or unreadable: " + error);
    if (n == plan.first) {
      width = image.width;
      height = image.height;
      // The frames show whether the picture has transparency, which picks a .mov's default codec.
      bool transparent = false;
      for (size_t i = 3; i < image.rgba.size() && !transparent; i += 4) transparent = image.rgba[i] < 1.0f;
      if (!plan_video(r, transparent, video.settings, error)) return drop(error);
      if (!video.open(r, width, height, error)) return drop(error);
    } else if (image.width != width || image.height != height) {
      return drop(file + " is " + std::to_string(image.width) + "x" + std::to_string(image.height) + ", frame " +
                  std::to_string(plan.first) + " is " + std::to_string(width) + "x" + std::to_string(height));
    }
    const std::vector<uint8_t> bytes = join_frame(image, r.bpc, video.settings.codec && video.settings.codec->alpha);
    if (!video.writer.write(bytes.data(), error)) return drop(error);
    progress.step();
  }
  progress.finish();
  if (!video.finish(r, error)) return fail(kExitRenderError, error);
  if (!r.quiet) std::fprintf(stderr, "wrote %s: frames %s\n", r.out.c_str(), frames_text(plan.first, plan.last).c_str());
  return kExitOk;
}

int run_slurm(const FarmPlan& plan, bool dry_run) {
  const std::string array = slurm_array_script(plan);
  const std::string join = plan.join.empty() ? std::string() : slurm_join_script(plan);
  if (dry_run) {
    std::vector<std::string> line = {"sbatch", "--parsable"};
    line.insert(line.end(), plan.sbatch_options.begin(), plan.sbatch_options.end());
    std::printf("# the job array: %s\n%s", shell_command(line).c_str(), array.c_str());
    line.push_back("--dependency=afterok:");
    if (!join.empty()) std::printf("\n# the join: %s<array job id>\n%s", shell_command(line).c_str(), join.c_str());
    return kExitOk;
  }
  const std::string array_id = submit(array, plan.sbatch_options);
  if (array_id.empty()) return kExitRenderError;
  std::printf("array job %s: %zu tasks, frames %s in chunks of %ld\n", array_id.c_str(), plan.tasks.size(),
              frames_text(plan.first, plan.last).c_str(), plan.chunk);
  if (!join.empty()) {
    std::vector<std::string> after = plan.sbatch_options;
    after.push_back("--dependency=afterok:" + array_id);
    const std::string join_id = submit(join, after);
    if (join_id.empty()) return kExitRenderError;
    std::printf("join job %s: after every task of %s has succeeded\n", join_id.c_str(), array_id.c_str());
  }
  std::printf("frames: %s\n", plan.frame_files.c_str());
  if (!plan.join.empty()) std::printf("video: %s\n", plan.output.c_str());
  return kExitOk;
}

}  // namespace

CLI::App& add_farm_command(CommandTable& table, FarmOptions& o) {
  CLI::App& cmd = table.add_command(kFarm);
  cmd.add_option("ACTION", o.action, "plan, slurm or join")->type_name("plan|slurm|join");
  const size_t before = cmd.get_options().size();
  add_render_options(table, cmd, o.render, false);
  const std::vector<CLI::Option*> all = cmd.get_options();
  o.render_options.assign(all.begin() + static_cast<long>(before), all.end());
  table.add_value(cmd, "--chunk", o.chunk, "N", "frames per task (plan, slurm)", "a number of frames");
  table.add_switch(cmd, "--json", o.json, "the plan as a JSON document (plan)");
  table.add_value(cmd, "--max-parallel", o.max_parallel, "M", "at most M tasks at once (slurm)", "a number");
  table.add_value(cmd, "--partition", o.partition, "P", "the Slurm partition (slurm; default: the cluster's)",
                  "a partition name");
  table.add_value(cmd, "--time", o.time_limit, "LIMIT",
                  "each job's time limit as Slurm takes it: minutes, H:MM:SS, D-HH (slurm;\n"
                  "default: the partition's)",
                  "a time limit");
  table.add_value(cmd, "--mem", o.mem, "SIZE", "each job's memory, as 4G or 500M (slurm; default: the cluster's)",
                  "a size");
  table.add_value(cmd, "--output", o.log, "LOG",
                  "each job's log file; Slurm fills in %A (the job), %a (the array task)\n"
                  "(slurm; default: slurm-%A_%a.out in the folder it was submitted from)",
                  "a file name");
  table.add_switch(cmd, "--dry-run", o.dry_run, "print the job scripts, submit nothing (slurm)");
  return cmd;
}

std::string farm_frame_files(const RenderPlan& render) {
  if (render.format != OutputFormat::video) return absolute(render.out);
  const fs::path video(absolute(render.out));
  const std::string stem = video.stem().string();
  const std::string ext = render.bpc == 32 ? ".exr" : ".png";
  return (video.parent_path() / pattern_text(stem + ".frames") / (pattern_text(stem) + "_%06d" + ext)).string();
}

namespace {

// The frames to split: --frames, or --duration as vireloom render takes it (frames 0 to
// SECONDS x fps - 1); the plan's span becomes those frames. False with the usage error.
bool plan_farm_frames(FarmPlan& p, std::string& error) {
  RenderPlan& r = p.render;
  if (r.span != FrameSpan::frames && r.span != FrameSpan::duration) {
    error = "farm needs --frames A-B or --duration SECONDS, the frames to split";
    return false;
  }
  FrameList frames;
  if (!plan_frames(r, 0, frames, error)) return false;
  r.span = FrameSpan::frames;
  r.first = p.first = frames.numbers.front();
  r.last = p.last = frames.numbers.back();
  return true;
}

// The options of one action given to another; false with the usage error.
bool check_action_options(const FarmOptions& o, std::string& error) {
  const std::string& a = o.action;
  if (a != "plan" && o.json) {
    error = "--json is an option of farm plan";
    return false;
  }
  const std::pair<bool, const char*> slurm[] = {{o.dry_run, "--dry-run"},         {!o.max_parallel.empty(), "--max-parallel"},
                                                {!o.partition.empty(), "--partition"}, {!o.time_limit.empty(), "--time"},
                                                {!o.mem.empty(), "--mem"},             {!o.log.empty(), "--output"}};
  for (const auto& [given, name] : slurm) {
    if (a != "slurm" && given) {
      error = std::string(name) + " is an option of farm slurm" +
              (std::string(name) == "--time" ? " (a job's time limit; a farm renders --frames or --duration)" : "");
      return false;
    }
  }
  if (a == "join" && !o.chunk.empty()) {
    error = "--chunk is an option of farm plan and farm slurm";
    return false;
  }
  return true;
}

// The chunking and the Slurm options; false with the usage error.
bool plan_chunks(const FarmOptions& o, FarmPlan& p, std::string& error) {
  auto refuse = [&](const std::string& message) {
    error = message;
    return false;
  };
  if (o.chunk.empty()) return refuse("farm " + o.action + " needs --chunk N, the frames per task");
  if (!parse_whole(o.chunk, 1, 2000001, p.chunk)) return refuse("--chunk takes a number of frames from 1, not " + o.chunk);
  long m = 0;
  if (!o.max_parallel.empty() && !parse_whole(o.max_parallel, 1, 1000000, m))
    return refuse("--max-parallel takes 1 or more, not " + o.max_parallel);
  p.max_parallel = static_cast<int>(m);
  // The partition goes into a script line: a name, a comma-separated list of names.
  if (!o.partition.empty() && !std::all_of(o.partition.begin(), o.partition.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ',';
      }))
    return refuse("--partition takes a partition name (letters, digits, _ - . and commas), not " + o.partition);
  p.partition = o.partition;
  // Without --threads the job asks for no processor count: the task renders on what the
  // cluster allocates it, which the render finds out for itself.
  p.cpus = p.render.threads;
  return plan_sbatch_options(o, p, error);
}

// The tasks' and the join's command lines.
// The options of a video's encoder, which only its join takes: the tasks render images.
bool is_encoder_option(const std::string& name) {
  return name == "--codec" || name == "--crf" || name == "--bitrate" || name == "--x264-preset";
}

void plan_command_lines(FarmPlan& p, const std::string& program, const std::vector<HandedOn>& handed) {
  const std::vector<std::string> given = handed_on_words(handed);
  std::vector<HandedOn> for_tasks;
  for (const HandedOn& h : handed) {
    if (!is_encoder_option(h.name)) for_tasks.push_back(h);
  }
  const std::vector<std::string> task_words = handed_on_words(for_tasks);
  const std::string existing = p.render.force ? "--force" : "--skip-existing";
  for (long first = p.first; first <= p.last; first += p.chunk) {
    FarmTask t;
    t.first = first;
    t.last = std::min(p.last, first + p.chunk - 1);
    t.argv = {program, "render"};
    t.argv.insert(t.argv.end(), task_words.begin(), task_words.end());
    t.argv.insert(t.argv.end(), {"--out", p.frame_files, "--frames", frames_text(t.first, t.last), existing});
    // a video's float frames keep the display values the join sends to the encoder
    if (p.render.format == OutputFormat::video && p.render.bpc == 32) t.argv.insert(t.argv.end(), {"--exr", "display"});
    p.tasks.push_back(std::move(t));
  }
  if (p.render.format == OutputFormat::video) {
    p.join = {program, "farm", "join"};
    p.join.insert(p.join.end(), given.begin(), given.end());
    p.join.insert(p.join.end(), {"--out", pattern_text(p.output), "--frames", frames_text(p.first, p.last), existing});
  }
}

}  // namespace

bool plan_farm(const FarmOptions& o, FarmPlan& plan, std::string& error) {
  const std::string& a = o.action;
  if (a.empty()) {
    error = "farm needs plan, slurm or join";
    return false;
  }
  if (std::find(std::begin(kActions), std::end(kActions), a) == std::end(kActions)) {
    const std::string near = nearest_name(a, {std::begin(kActions), std::end(kActions)});
    error = "unknown farm action " + a + (near.empty() ? "" : " (did you mean " + near + "?)");
    return false;
  }
  FarmPlan p;
  // ffmpeg is asked only when the default output depends on it, as vireloom render does.
  if (!plan_render(o.render, o.render.out.empty() && ffmpeg_available(), p.render, error)) return false;
  if (!check_action_options(o, error) || !plan_farm_frames(p, error)) return false;
  if (a == "join") {
    if (p.render.format != OutputFormat::video) {
      error = "farm join makes a video; --out must name one";
      return false;
    }
    // The join reads the frames the tasks wrote and writes the video.
    p.output = absolute(p.render.out);
    p.frame_files = farm_frame_files(p.render);
    p.render.out = p.output;
    std::string ignored;
    parse_frame_pattern(p.frame_files, p.render.pattern, ignored);
    plan = std::move(p);
    return true;
  }
  if (!plan_chunks(o, p, error)) return false;
  p.output = absolute(p.render.out);
  p.frame_files = farm_frame_files(p.render);
  const std::string program = program_path();
  const std::vector<HandedOn> handed = handed_on_options(o);
  if (!check_script_texts(p, o, handed, program, error)) return false;
  plan_command_lines(p, program, handed);
  plan = std::move(p);
  return true;
}

std::string farm_plan_text(const FarmPlan& plan) {
  std::string s = "# frames " + frames_text(plan.first, plan.last) + " in " + std::to_string(plan.tasks.size()) +
                  (plan.tasks.size() == 1 ? " task" : " tasks") + " of up to " + std::to_string(plan.chunk) +
                  " frames, into " + escaped_text(plan.frame_files) + "\n";
  for (const FarmTask& t : plan.tasks) s += shell_command(t.argv) + "\n";
  if (!plan.join.empty()) s += "# then, when every task has succeeded, the video:\n" + shell_command(plan.join) + "\n";
  return s;
}

std::string farm_plan_json(const FarmPlan& plan) {
  auto range = [](long first, long last) {
    json::Value r = json::Value::object();
    r["first"] = first;
    r["last"] = last;
    return r;
  };
  json::Value doc = json::Value::object();
  doc["frames"] = range(plan.first, plan.last);
  doc["chunk"] = plan.chunk;
  doc["output"] = plan.output;
  doc["frame_files"] = plan.frame_files;
  json::Value tasks = json::Value::array();
  for (size_t i = 0; i < plan.tasks.size(); ++i) {
    const FarmTask& t = plan.tasks[i];
    json::Value task = json::Value::object();
    task["id"] = i;
    task["frames"] = range(t.first, t.last);
    task["argv"] = t.argv;
    task["command"] = shell_command(t.argv);
    tasks.push_back(std::move(task));
  }
  doc["tasks"] = std::move(tasks);
  if (plan.join.empty()) {
    doc["join"] = nullptr;
  } else {
    json::Value join = json::Value::object();
    join["after"] = "tasks";
    join["argv"] = plan.join;
    join["command"] = shell_command(plan.join);
    doc["join"] = std::move(join);
  }
  return json::dump(doc, 3);
}

namespace {

std::string script_head(const FarmPlan& plan, const std::string& name) {
  std::string s = "#!/bin/bash\n#SBATCH --job-name=" + name + "\n#SBATCH --ntasks=1\n";
  if (plan.cpus > 0) s += "#SBATCH --cpus-per-task=" + std::to_string(plan.cpus) + "\n";
  // A task lost with its node is run again; its --skip-existing keeps the frames it finished.
  s += "#SBATCH --requeue\n";
  if (!plan.partition.empty()) s += "#SBATCH --partition=" + plan.partition + "\n";
  return s;
}

}  // namespace

std::string slurm_array_script(const FarmPlan& plan) {
  std::string s = script_head(plan, job_name(plan));
  s += "#SBATCH --array=0-" + std::to_string(plan.tasks.size() - 1) +
       (plan.max_parallel > 0 ? "%" + std::to_string(plan.max_parallel) : "") + "\n";
  s += "# Array task k renders chunk k of frames " + frames_text(plan.first, plan.last) + " into\n# " +
       escaped_text(plan.frame_files) + "\n";
  s += "case \"$SLURM_ARRAY_TASK_ID\" in\n";
  for (size_t i = 0; i < plan.tasks.size(); ++i) s += "  " + std::to_string(i) + ") exec " + shell_command(plan.tasks[i].argv) + " ;;\n";
  s += "esac\necho \"no chunk for array task $SLURM_ARRAY_TASK_ID\" >&2\nexit 1\n";
  return s;
}

std::string slurm_join_script(const FarmPlan& plan) {
  std::string s = script_head(plan, job_name(plan) + "-join");
  s += "# The video " + escaped_text(plan.output) + " from the frames of the job array.\n";
  s += "exec " + shell_command(plan.join) + "\n";
  return s;
}

namespace {

// What vireloom render checks, run by the same code before anything is printed, submitted or
// joined, and the folders the tasks write their frames in and Slurm its logs. The exit code of
// a failure, else -1.
int check_farm(const FarmOptions& o, const FarmPlan& plan) {
  CheckedRender checked;
  int code = check_render(plan.render, kFarm, checked);
  if (code >= 0 || o.action == "join") return code;
  if (plan.render.format == OutputFormat::video) {
    FramePattern frames;
    std::string ignored;
    parse_frame_pattern(plan.frame_files, frames, ignored);
    if ((code = check_output_folder(plan.render, {frame_name(frames, plan.first)}, kFarm)) >= 0) return code;
  }
  if (o.log.empty()) return -1;
  // Slurm writes no log into a folder that is not there, and the job then fails at once.
  const fs::path folder = fs::path(absolute(o.log)).parent_path();
  std::error_code ec;
  if (folder.string().find('%') == std::string::npos && !fs::is_directory(folder, ec))
    return usage_error(kFarm, "--output " + o.log + ": the folder " + folder.string() +
                                  " is not there (Slurm makes none; make it, or name a log file in a folder that is)");
  return -1;
}

}  // namespace

int run_farm(const FarmOptions& o) {
  FarmPlan plan;
  std::string error;
  if (!plan_farm(o, plan, error)) return usage_error(kFarm, error);
  if (o.action == "join" && !ffmpeg_available()) return fail(kExitRenderError, "farm join needs ffmpeg, which is not installed");
  const int code = check_farm(o, plan);
  if (code >= 0) return code;
  if (o.action == "join") return run_join(plan);
  if (o.action == "slurm") return run_slurm(plan, o.dry_run);
  std::fputs((o.json ? farm_plan_json(plan) : farm_plan_text(plan)).c_str(), stdout);
  return kExitOk;
}
