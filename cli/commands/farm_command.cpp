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
    "vireloom farm plan [RENDER OPTIONS] --frames A-B --chunk N [--json]\n"
    "vireloom farm slurm [RENDER OPTIONS] --frames A-B --chunk N [--max-parallel M] [--partition P] [--dry-run]\n"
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
    "Every node needs the vireloom build at the same path and the files on a shared path.",
    "Exit codes: 0 success, 1 a render, join or submit error, 2 bad usage."};

const char* const kActions[] = {"plan", "slurm", "join"};

// The options whose values are files: handed on by absolute path, since a task runs wherever
// the farm starts it.
bool is_path_option(const std::string& name) {
  return name == "--scene" || name == "--layer" || name == "--preset" || name == "--module";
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
    if (name == "--out" || name == "--frames" || name == "--force" || name == "--skip-existing") continue;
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
bool check_script_texts(const FarmPlan& p, const std::vector<HandedOn>& handed, const std::string& program, bool json,
                        std::string& error) {
  std::vector<std::pair<std::string, std::string>> texts = {{"--out", p.output}};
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

// The join: every frame of the range, read back into a world of the render's depth, goes to
// the encoder as vireloom render would have sent it.
int run_join(const FarmPlan& plan) {
  const RenderPlan& r = plan.render;
  std::string error;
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
    return fail(kExitRenderError, message);
  };
  int width = 0, height = 0;
  for (long n = plan.first; n <= plan.last; ++n) {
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
    HostWorld world;
    host_make_world(world, width, height, r.bpc, 0, 0);
    const float* px = image.rgba.data();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x, px += 4) host_world_set_pixel(world, x, y, PF_PixelFloat{px[3], px[0], px[1], px[2]});
    }
    const std::vector<uint8_t> bytes = video_frame(video.settings.codec && video.settings.codec->alpha, world);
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
    std::printf("# the job array: sbatch --parsable\n%s", array.c_str());
    if (!join.empty()) std::printf("\n# the join: sbatch --parsable --dependency=afterok:<array job id>\n%s", join.c_str());
    return kExitOk;
  }
  const std::string array_id = submit(array, {});
  if (array_id.empty()) return kExitRenderError;
  std::printf("array job %s: %zu tasks, frames %s in chunks of %ld\n", array_id.c_str(), plan.tasks.size(),
              frames_text(plan.first, plan.last).c_str(), plan.chunk);
  if (!join.empty()) {
    const std::string join_id = submit(join, {"--dependency=afterok:" + array_id});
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
  add_render_options(table, cmd, o.render);
  const std::vector<CLI::Option*> all = cmd.get_options();
  o.render_options.assign(all.begin() + static_cast<long>(before), all.end());
  table.add_value(cmd, "--chunk", o.chunk, "N", "frames per task (plan, slurm)", "a number of frames");
  table.add_switch(cmd, "--json", o.json, "the plan as a JSON document (plan)");
  table.add_value(cmd, "--max-parallel", o.max_parallel, "M", "at most M tasks at once (slurm)", "a number");
  table.add_value(cmd, "--partition", o.partition, "P", "the Slurm partition (slurm; default: the cluster's)",
                  "a partition name");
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

bool plan_farm(const FarmOptions& o, FarmPlan& plan, std::string& error) {
  auto refuse = [&](const std::string& message) {
    error = message;
    return false;
  };
  const std::string& a = o.action;
  if (a.empty()) return refuse("farm needs plan, slurm or join");
  if (std::find(std::begin(kActions), std::end(kActions), a) == std::end(kActions)) {
    const std::string near = nearest_name(a, {std::begin(kActions), std::end(kActions)});
    return refuse("unknown farm action " + a + (near.empty() ? "" : " (did you mean " + near + "?)"));
  }
  FarmPlan p;
  // ffmpeg is asked only when the default output depends on it, as vireloom render does.
  if (!plan_render(o.render, o.render.out.empty() && ffmpeg_available(), p.render, error)) return false;
  if (p.render.span != FrameSpan::frames) return refuse("farm needs --frames A-B, the frames to split");
  if (a != "plan" && o.json) return refuse("--json is an option of farm plan");
  if (a != "slurm" && (o.dry_run || !o.max_parallel.empty() || !o.partition.empty()))
    return refuse(std::string(o.dry_run ? "--dry-run" : !o.max_parallel.empty() ? "--max-parallel" : "--partition") +
                  " is an option of farm slurm");
  p.first = p.render.first;
  p.last = p.render.last;
  if (a == "join") {
    if (p.render.format != OutputFormat::video) return refuse("farm join makes a video; --out must name one");
    if (!o.chunk.empty()) return refuse("--chunk is an option of farm plan and farm slurm");
    // The join reads the frames the tasks wrote and writes the video.
    p.output = absolute(p.render.out);
    p.frame_files = farm_frame_files(p.render);
    p.render.out = p.output;
    std::string ignored;
    parse_frame_pattern(p.frame_files, p.render.pattern, ignored);
    plan = std::move(p);
    return true;
  }
  if (o.chunk.empty()) return refuse("farm " + a + " needs --chunk N, the frames per task");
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
  p.cpus = p.render.threads > 0 ? p.render.threads : usable_processor_count();
  p.output = absolute(p.render.out);
  p.frame_files = farm_frame_files(p.render);

  const std::string program = program_path();
  const std::vector<HandedOn> handed = handed_on_options(o);
  if (!check_script_texts(p, handed, program, o.json, error)) return false;
  const std::vector<std::string> given = handed_on_words(handed);
  const std::string existing = p.render.force ? "--force" : "--skip-existing";
  for (long first = p.first; first <= p.last; first += p.chunk) {
    FarmTask t;
    t.first = first;
    t.last = std::min(p.last, first + p.chunk - 1);
    t.argv = {program, "render"};
    t.argv.insert(t.argv.end(), given.begin(), given.end());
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
  std::string s = "#!/bin/bash\n#SBATCH --job-name=" + name + "\n#SBATCH --ntasks=1\n#SBATCH --cpus-per-task=" +
                  std::to_string(plan.cpus) + "\n";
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

int run_farm(const FarmOptions& o) {
  FarmPlan plan;
  std::string error;
  if (!plan_farm(o, plan, error)) return usage_error(kFarm, error);
  if (o.action == "join") {
    if (!ffmpeg_available()) return fail(kExitRenderError, "farm join needs ffmpeg, which is not installed");
    return run_join(plan);
  }
  if (o.action == "slurm") return run_slurm(plan, o.dry_run);
  std::fputs((o.json ? farm_plan_json(plan) : farm_plan_text(plan)).c_str(), stdout);
  return kExitOk;
}
