// vireloom farm: a render split into chunks of frames for a render farm. "plan" prints the
// tasks (one vireloom render command line per chunk, and the join of a video) for any engine
// that runs command lines; "slurm" submits them as a Slurm job array and a join job; "join"
// encodes a video from the frames the tasks wrote.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "render_command.h"
#include "shell_words.h"

struct FarmOptions {
  std::string action;  // plan, slurm or join
  RenderOptions render;
  std::string chunk, max_parallel, partition;
  std::string time_limit, mem, log;  // farm slurm's --time, --mem and --output
  bool json = false, dry_run = false;
  // The render options in the table, in order, to hand on as they were given.
  std::vector<const CLI::Option*> render_options;
};

CLI::App& add_farm_command(CommandTable& table, FarmOptions& o);

// One task: a chunk of frames and the command line that renders it.
struct FarmTask {
  long first = 0, last = 0;
  std::vector<std::string> argv;
};

struct FarmPlan {
  RenderPlan render;
  long first = 0, last = 0, chunk = 0;
  std::string output;       // absolute: the image pattern, or the video
  std::string frame_files;  // absolute pattern of the image files the tasks write
  std::vector<FarmTask> tasks;
  std::vector<std::string> join;  // the join's command line; empty for an image sequence
  int cpus = 0;                   // processors per task: --threads; 0: the cluster's allocation
  int max_parallel = 0;           // 0: no limit
  std::string partition;
  // What sbatch is given for both jobs, as its own arguments: --time, --mem and --output.
  std::vector<std::string> sbatch_options;
};

// The farm plan of the options, every value checked (files are not read: run_farm checks them
// as vireloom render does before it prints or submits anything); false with the usage error.
bool plan_farm(const FarmOptions& o, FarmPlan& plan, std::string& error);

// The image files the tasks of a video's farm write: beside the video, in a folder named after
// it ("shots/clip.mp4" -> "shots/clip.frames/clip_%06d.png"); OpenEXR for 32 bits per channel.
std::string farm_frame_files(const RenderPlan& render);

// The plan as the JSON document of farm plan --json.
std::string farm_plan_json(const FarmPlan& plan);

// The plan as farm plan prints it: a comment line, then one shell command line per task and
// the join's.
std::string farm_plan_text(const FarmPlan& plan);

// The job-array script and the join job's script for sbatch. Every word of a command is quoted
// (shell_command); what the comments show of names has its control characters escaped.
std::string slurm_array_script(const FarmPlan& plan);
std::string slurm_join_script(const FarmPlan& plan);

int run_farm(const FarmOptions& o);
