// OpenEXR output of 32-bit float frames.
#pragma once

#include <string>
#include <vector>

// Writes width x height pixels of straight RGBA floats (row-major, top row first) as a
// 32-bit float RGBA OpenEXR file. EXR colour is premultiplied by convention, so the colour
// channels are written multiplied by alpha. False with a one-line reason on failure, leaving
// no file behind.
bool write_exr(const std::string& path, int width, int height, const float* rgba, std::string& error);

// Reads an RGBA OpenEXR file into straight RGBA floats (colour divided by alpha where alpha
// is above 0). False with a reason on failure.
bool read_exr(const std::string& path, int& width, int& height, std::vector<float>& rgba, std::string& error);
