// Output names with a frame number: "out/rain_%04d.png". The name is a user's text, so it is
// never handed to printf: it may hold exactly one %d directive (with an optional 0 flag and
// width) and %% for a percent sign, nothing else.
#pragma once

#include <string>

struct FramePattern {
  std::string before;  // text before the directive (%% already turned into %)
  std::string after;   // text after it
  bool numbered = false;
  bool zero_pad = false;
  int width = 0;
};

// False with a reason for any other % directive, more than one directive, or a width above 32.
bool parse_frame_pattern(const std::string& text, FramePattern& out, std::string& error);

// The name of one frame; without a directive, the name itself. As printf's %d but for a negative
// frame under a zero-padded width: its sign goes before the width's digits ("-0024" for %04d).
std::string frame_name(const FramePattern& p, long frame);
