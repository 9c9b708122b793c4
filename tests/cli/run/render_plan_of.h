// The plan step of vireloom render called as a function, on the words of a command line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "render_command.h"

// The options the words after "render" set (they must parse).
inline RenderOptions options_of(const std::vector<std::string>& args) {
  CommandTable table;
  RenderOptions o;
  add_render_command(table, o);
  std::vector<std::string> line = {"render"};
  line.insert(line.end(), args.begin(), args.end());
  EXPECT_EQ(table.parse(line), -1);
  return o;
}

// Their plan (it must be accepted), with or without ffmpeg installed.
inline RenderPlan plan_of(const std::vector<std::string>& args, bool ffmpeg = false) {
  RenderPlan p;
  std::string error;
  EXPECT_TRUE(plan_render(options_of(args), ffmpeg, p, error)) << error;
  return p;
}
