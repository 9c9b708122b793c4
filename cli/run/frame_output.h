// Frames out of the host's worlds: the pixel conversions to the files' sample layouts, and the
// image jobs of the writer made of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_render.h"
#include "image_writer.h"
#include "output_files.h"

// Straight RGBA bytes; with over_black, the picture composited over black and opaque, for
// video formats that carry no alpha (which would otherwise show faint glow at full strength).
std::vector<uint8_t> rgba8_of(const HostWorld& w, bool over_black = false);
// Straight RGBA, 16 bits (65535 = 1.0), native byte order.
std::vector<uint16_t> rgba16_of(const HostWorld& w);
// Straight RGBA floats.
std::vector<float> rgba_float_of(const HostWorld& w);

// The samples of a world for a PNG of png_depth bits or an OpenEXR file.
ImageJob image_job(const std::string& path, bool exr, int png_depth, const HostWorld& w);
