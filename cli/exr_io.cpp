#include "exr_io.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

bool write_exr(const std::string& path, int width, int height, const float* rgba, std::string& error) {
  if (width <= 0 || height <= 0 || !rgba) {
    error = "bad image for " + path;
    return false;
  }
  std::vector<float> pre(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pre.size(); i += 4) {
    const float a = rgba[i + 3];
    pre[i] = rgba[i] * a;
    pre[i + 1] = rgba[i + 1] * a;
    pre[i + 2] = rgba[i + 2] * a;
    pre[i + 3] = a;
  }
  try {
    Imf::Header header(width, height);
    const char* names[4] = {"R", "G", "B", "A"};
    for (const char* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
    Imf::OutputFile file(path.c_str(), header);
    Imf::FrameBuffer fb;
    const size_t xs = 4 * sizeof(float), ys = xs * width;
    for (int c = 0; c < 4; ++c) {
      fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pre.data() + c), xs, ys));
    }
    file.setFrameBuffer(fb);
    file.writePixels(height);
  } catch (const std::exception& e) {
    error = "cannot write " + path + ": " + e.what();
    std::remove(path.c_str());
    return false;
  }
  return true;
}

bool read_exr(const std::string& path, int& width, int& height, std::vector<float>& rgba, std::string& error) {
  try {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i dw = file.header().dataWindow();
    width = dw.max.x - dw.min.x + 1;
    height = dw.max.y - dw.min.y + 1;
    std::vector<float> px(static_cast<size_t>(width) * height * 4, 0.0f);
    const char* names[4] = {"R", "G", "B", "A"};
    Imf::FrameBuffer fb;
    const size_t xs = 4 * sizeof(float), ys = xs * width;
    char* base = reinterpret_cast<char*>(px.data()) - (static_cast<ptrdiff_t>(dw.min.x) * xs + dw.min.y * ys);
    for (int c = 0; c < 4; ++c) {
      fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xs, ys, 1, 1, c == 3 ? 1.0 : 0.0));
    }
    file.setFrameBuffer(fb);
    file.readPixels(dw.min.y, dw.max.y);
    for (size_t i = 0; i < px.size(); i += 4) {
      const float a = px[i + 3];
      if (a > 0.0f) {
        px[i] /= a;
        px[i + 1] /= a;
        px[i + 2] /= a;
      }
    }
    rgba.swap(px);
  } catch (const std::exception& e) {
    error = "cannot read " + path + ": " + e.what();
    return false;
  }
  return true;
}
