// OpenEXR output of 32-bit float or 16-bit half frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The sRGB transfer undone: a display-encoded value (1.0 = full scale) as scene-linear light.
// Beyond 0..1 the curve goes on with its own shape (mirrored below 0), so float frames keep
// their over-range values.
float linear_of_srgb(float v);

// The channels' type of a written file: 32-bit float, or 16-bit half (the nearest half of each
// value; beyond half's largest, 65504, infinity).
enum class ExrType { float32, half };
// How a file's blocks of lines are compressed: zip (16 lines a block), zips (one line a block),
// piz (wavelets, 32 lines), dwaa (32 lines; lossy: R, G and B quantised in a DCT, as JPEG does,
// at OpenEXR's default level of 45; alpha losslessly), or none. All but dwaa are lossless.
enum class ExrCompression { zip, zips, piz, dwaa, none };

// The file's form: float and zip unless asked otherwise.
struct ExrOptions {
  ExrType type = ExrType::float32;
  ExrCompression compression = ExrCompression::zip;
};

// The names the command takes ("half", "float"; "zip", "zips", "piz", "dwaa", "none"): false for
// any other. The lists are the names as a message gives them ("half or float").
bool parse_exr_type(const std::string& name, ExrType& type);
bool parse_exr_compression(const std::string& name, ExrCompression& compression);
std::string exr_type_names();
std::string exr_compression_names();

// Writes width x height pixels of straight RGBA floats (row-major, top row first) as an RGBA
// OpenEXR file of options' channel type and compression (default 32-bit float, zip) with the
// BT.709 / sRGB chromaticities (white D65). With scene_linear the colour is written as
// linear_of_srgb of it (alpha as given), else as given. EXR colour is premultiplied by
// convention, so the colour channels are written multiplied by alpha. False with a one-line
// reason on failure, leaving no file behind.
bool write_exr(const std::string& path, int width, int height, const float* rgba, std::string& error,
               bool scene_linear = false, const ExrOptions& options = {});
// The threads OpenEXR compresses a file's blocks of lines on (0: the writing thread alone); the
// files are the same bytes on any number. Without a call, the first write takes as many as this
// process may use processors.
void set_exr_threads(int threads);

// The same file into an open descriptor (of a file the caller made and removes on failure);
// messages name it `shown`.
bool write_exr(int fd, const std::string& shown, int width, int height, const float* rgba, std::string& error,
               bool scene_linear = false, const ExrOptions& options = {});

// Reads an OpenEXR file of R, G, B and A channels (those it lacks read as 0, alpha as 1), or a
// grey one of Y and perhaps A (read as R = G = B = Y), into straight RGBA floats (colour divided
// by alpha where alpha is above 0). False with a reason on failure, among them other channel
// names and a size above max_side x max_side or pixels of more than max_bytes as held (see
// image_read.h), checked from the header before any pixels are allocated. Only a regular file
// is read; memory running out throws OutOfMemory.
bool read_exr(const std::string& path, int& width, int& height, std::vector<float>& rgba, std::string& error,
              int max_side = 30000, uint64_t max_bytes = UINT64_MAX);
