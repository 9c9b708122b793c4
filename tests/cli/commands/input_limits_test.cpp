// The user's inputs read with limits: JSON files only from regular files within their cap, layer
// images within their memory budget (checked from the header), memory running out reported as
// an error rather than an abort; grey and unknown EXR channels; preset keys that name one
// parameter twice; keyframes in any order.
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_expect.h"
#include "forged_png.h"
#include "image_read.h"
#include "input_file.h"
#include "json_io.h"
#include "param_values.h"
#include "reference_host.h"
#include "run_command.h"
#include "scene_file.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = VIRELOOM_EXE;
const std::string kModule = " --module " + std::string(VL_MODULE_PATH);

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Address space limits (ulimit -v) cannot hold the sanitizers' shadow memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The command line run with its address space limited to `mib` MiB (nothing when sanitized),
// and cut off after a minute should it ever wait for input.
std::string limited(int mib, const std::string& command_line) {
  const std::string limit = kSanitized ? "" : "ulimit -v " + std::to_string(mib * 1024) + "; ";
  return limit + "exec timeout 60 " + command_line;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file of `size` bytes that takes no room on disk.
void write_sparse(const fs::path& path, uint64_t size) {
  write_text(path, "");
  fs::resize_file(path, size);
}

struct ExrChannel {
  const char* name;
  float value;  // every pixel's
};

// A 3x2 float EXR of the named channels.
void write_exr_channels(const fs::path& path, const std::vector<ExrChannel>& channels) {
  const int w = 3, h = 2;
  Imf::Header header(w, h);
  for (const ExrChannel& c : channels) header.channels().insert(c.name, Imf::Channel(Imf::FLOAT));
  std::vector<std::vector<float>> planes;
  for (const ExrChannel& c : channels) planes.emplace_back(static_cast<size_t>(w) * h, c.value);
  Imf::FrameBuffer fb;
  for (size_t i = 0; i < channels.size(); ++i)
    fb.insert(channels[i].name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes[i].data()), sizeof(float),
                                           sizeof(float) * w));
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(fb);
  file.writePixels(h);
}

}  // namespace

// Only regular files are read, within their cap: one too large is refused from its size before
// a byte is read, and one whose size the system does not report (as /proc's) while it is read.
// A FIFO without a writer is refused at once rather than waited on.
TEST(InputFiles, OnlyRegularFilesWithinTheirCapAreRead) {
  const fs::path dir = scratch_dir("input-files");
  write_text(dir / "small.json", "{\"a\": 1}");
  write_text(dir / "empty.json", "");
  write_text(dir / "exact.json", std::string(100, ' '));
  write_text(dir / "over.json", std::string(101, ' '));
  write_sparse(dir / "sparse.json", (uint64_t{2} << 30));
  ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  const struct {
    fs::path path;
    uint64_t cap;
    const char* says;  // nullptr: read whole
  } cases[] = {
      {dir / "small.json", kMaxInputFileBytes, nullptr},
      {dir / "empty.json", kMaxInputFileBytes, nullptr},
      {dir / "exact.json", 100, nullptr},
      {dir / "over.json", 100, ": it is 101 bytes, more than the 100 bytes an input file may hold"},
      {dir / "sparse.json", kMaxInputFileBytes, ": it is 2 GiB, more than the 64 MiB an input file may hold"},
      {"/proc/self/status", 64, ": more than the 64 bytes an input file may hold"},
      {dir / "fifo.json", kMaxInputFileBytes, ": a FIFO, not a file"},
      {dir, kMaxInputFileBytes, ": a folder, not a file"},
      {"/dev/zero", kMaxInputFileBytes, ": a character device, not a file"},
      {dir / "missing.json", kMaxInputFileBytes, ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    std::string text = "before", error;
    const bool read = read_input_file(c.path.string(), text, error, c.cap);
    if (!c.says) {
      ASSERT_TRUE(read) << error;
      std::ifstream in(c.path, std::ios::binary);
      EXPECT_EQ(text, std::string(std::istreambuf_iterator<char>(in), {}));
      continue;
    }
    EXPECT_FALSE(read);
    EXPECT_EQ(error, "cannot read " + c.path.string() + c.says);
    EXPECT_EQ(text, "before");
  }
}

// Sizes in messages: whole units as they are, others with a decimal, and one just above a limit
// never reads as the limit itself.
TEST(InputFiles, SizesInMessagesNeverReadAsTheLimitTheyExceed) {
  const uint64_t gib = uint64_t{1} << 30, mib = uint64_t{1} << 20;
  const struct {
    uint64_t bytes, above;
    const char* text;
  } cases[] = {
      {1, 0, "1 byte"},
      {512, 0, "512 bytes"},
      {1536, 0, "1.5 KiB"},
      {64 * mib, 0, "64 MiB"},
      {uint64_t{16000} * 16000 * 16, 0, "3.8 GiB"},
      {gib + 8192 * 16, gib, "1.0001 GiB"},
      {64 * mib + 1, 64 * mib, "67108865 bytes"},
      {gib, gib, "1 GiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(byte_size_text(c.bytes, c.above), c.text) << c.bytes;
}

// Every JSON input of the commands is refused at once, with exit code 2, when it is a device, a
// FIFO, a folder or a file beyond the cap: never read for ever or into all memory.
TEST(InputLimitsCli, JsonInputsAreOnlyRegularFilesWithinTheCap) {
  const fs::path dir = scratch_dir("json-inputs");
  ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  write_sparse(dir / "huge.json", uint64_t{2} << 30);
  const struct {
    fs::path path;
    const char* says;
  } inputs[] = {
      {"/dev/zero", "/dev/zero: a character device, not a file"},
      {dir / "fifo.json", "fifo.json: a FIFO, not a file"},
      {dir, ": a folder, not a file"},
      {dir / "huge.json", "huge.json: it is 2 GiB, more than the 64 MiB an input file may hold"},
  };
  const std::string out = " --out " + q(dir / "x.png");
  const std::string options[] = {
      "render --time 0" + kModule + out + " --preset ",
      "render --time 0" + kModule + out + " --scene ",
      "params" + kModule + " --preset ",
      "inspect --settings ",
      "inspect --frame ",
      "studio" + kModule + " --scene ",
  };
  for (const std::string& option : options) {
    for (const auto& input : inputs) {
      // A limit the command could not stay within had it read any of them whole.
      expect_refused(limited(512, kExe + " " + option + q(input.path)), 2, input.says);
    }
  }
}

// A layer whose pixels would take more than the budget is refused from its header: at once,
// within an address space far too small for the pixels, with the size in the message. (That
// 8192x8192, the budget itself, passes shows below, where it runs out of memory instead.)
TEST(InputLimitsCli, LayerImagesBeyondTheMemoryBudgetAreRefusedFromTheirHeader) {
  const fs::path dir = scratch_dir("layer-budget");
  write_png_header_only(dir / "big.png", 16000, 16000);
  write_png_header_only(dir / "wide.png", 8193, 8192);
  {
    Imf::Header header(16000, 16000);
    header.channels().insert("Y", Imf::Channel(Imf::HALF));
    Imf::OutputFile file((dir / "big.exr").c_str(), header);  // closed with no pixels written
  }
  ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string says;
  } cases[] = {
      {"big.png", "big.png is 16000x16000: its pixels would need 3.8 GiB, more than the 1 GiB a layer may use"},
      {"big.exr", "big.exr is 16000x16000: its pixels would need 3.8 GiB, more than the 1 GiB a layer may use"},
      {"wide.png", "wide.png is 8193x8192: its pixels would need 1.0001 GiB, more than the 1 GiB a layer may use"},
      {"fifo.png", "fifo.png: a FIFO, not a file"},
  };
  for (const auto& c : cases) {
    expect_refused(limited(512, kExe + " render --quiet --time 0" + kModule + " --layer " + q(dir / c.name) +
                                    " --out " + q(dir / "x.png")),
                   2, c.says);
  }
}

// Memory that runs out (here an address space too small for the work) ends the command with
// exit code 1 and a message saying what it was doing, never with an abort.
TEST(InputLimitsCli, RunningOutOfMemoryIsAnErrorNotAnAbort) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers cannot run within an address space limit";
  const fs::path dir = scratch_dir("out-of-memory");
  write_png_header_only(dir / "layer.png", 8192, 8192);  // within the budget, not within 512 MiB
  // Within the cap, but its document takes several times its size.
  std::string keys = "{\"Speed\": [";
  for (int i = 0; i < 1000000; ++i) keys += (i ? ",[" : "[") + std::to_string(i) + ",20]";
  write_text(dir / "keys.json", keys + "]}");
  const std::string out = " --out " + q(dir / "x.png");
  const struct {
    int mib;
    std::string args;
    std::string says;
  } cases[] = {
      {512, "render --quiet --time 0" + kModule + " --layer " + q(dir / "layer.png") + out,
       "vireloom: out of memory while reading " + (dir / "layer.png").string() + " (8192x8192)"},
      {512, "render --quiet --time 0 --gpu off --size 16000x16000" + kModule + out, "out of memory while"},
      {120, "params" + kModule + " --preset " + q(dir / "keys.json"),
       "vireloom: out of memory while reading the preset " + (dir / "keys.json").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = run_command(limited(c.mib, kExe + " " + c.args));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

// A grey EXR (Y, with or without A) is read as grey; colour files as they were; channels of
// other names are refused by name rather than read as black.
TEST(ExrLayers, GreyIsReadAsGreyAndUnknownChannelsAreRefused) {
  const fs::path dir = scratch_dir("exr-channels");
  const struct {
    const char* name;
    std::vector<ExrChannel> channels;
    float rgba[4];        // straight, as read
    const char* refused;  // nullptr: read
  } cases[] = {
      {"y.exr", {{"Y", 0.25f}}, {0.25f, 0.25f, 0.25f, 1.0f}, nullptr},
      {"ya.exr", {{"Y", 0.2f}, {"A", 0.5f}}, {0.4f, 0.4f, 0.4f, 0.5f}, nullptr},
      {"rgb.exr", {{"R", 0.1f}, {"G", 0.2f}, {"B", 0.3f}}, {0.1f, 0.2f, 0.3f, 1.0f}, nullptr},
      {"rgba.exr", {{"R", 0.1f}, {"G", 0.2f}, {"B", 0.3f}, {"A", 0.5f}}, {0.2f, 0.4f, 0.6f, 0.5f}, nullptr},
      {"depth.exr", {{"Z", 1.0f}}, {}, "depth.exr has channel \"Z\", which is not read: a layer has R, G, B"},
      {"layers.exr", {{"diffuse.R", 1}, {"diffuse.G", 1}, {"A", 1}}, {},
       "layers.exr has channels \"diffuse.G\", \"diffuse.R\", which are not read"},
      {"chroma.exr", {{"Y", 1}, {"RY", 0}, {"BY", 0}}, {}, "chroma.exr has channels \"BY\", \"RY\""},
      {"both.exr", {{"Y", 1}, {"R", 1}}, {}, "both.exr has both grey (Y) and colour (R, G, B) channels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_exr_channels(dir / c.name, c.channels);
    LoadedImage image;
    std::string error;
    const bool read = read_layer_image((dir / c.name).string(), image, error);
    if (c.refused) {
      EXPECT_FALSE(read);
      EXPECT_NE(error.find(c.refused), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    for (size_t i = 0; i < image.rgba.size(); ++i) EXPECT_FLOAT_EQ(image.rgba[i], c.rgba[i % 4]) << i;
  }
}

// Names are read in any case and by prefix, so two keys of one preset that name one parameter
// would leave one of them silently unused: refused, like exact duplicates, with the place.
TEST(InputLimitsCli, PresetKeysThatNameOneParameterTwiceAreRefused) {
  const fs::path dir = scratch_dir("preset-keys");
  const struct {
    const char* text;
    const char* says;  // nullptr: accepted
  } cases[] = {
      {R"({"Glow":5,"glow":6})", "line 1, column 11: duplicate key \"glow\""},
      {R"({"Glow":5,"Glow":6})", "line 1, column 11: duplicate key \"Glow\""},
      {"{\"Density\": 20,\n \" DENSITY \": 30}", "line 2, column 2: duplicate key \" DENSITY \""},
      {R"x({"Speed":5,"speed (cells per sec)":6})x",
       "duplicate key \"speed (cells per sec)\" (\"Speed\" names the same parameter)"},
      {R"({"Glow":5,"Speed":6})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(dir / "p.json", c.text);
    const std::string cmd = kExe + " params" + kModule + " --preset " + q(dir / "p.json");
    if (c.says) {
      expect_refused(cmd, 2, std::string("p.json: ") + c.says);
    } else {
      EXPECT_EQ(run_command(cmd).code, 0);
    }
  }
}

// Keyframes in any order, times repeated, end sorted with the last value given for a time: in a
// preset (through the built module's parameters) and in a scene's camera.
TEST(Keyframes, KeysInAnyOrderAreKeptByTimeWithTheLastValueOfATime) {
  HostSession host;
  std::string error;
  ASSERT_TRUE(host_open(host, VL_MODULE_PATH, error)) << error;
  json::Value preset;
  ASSERT_TRUE(json::parse(R"({"Speed": [[2, 30], [0, 10], [2, 40], [1, 20], [0, 15]]})", preset, error)) << error;
  ASSERT_TRUE(apply_preset(host, preset, error)) << error;
  const int speed = host_find_param(host, "Speed");
  ASSERT_GT(speed, 0);
  const std::vector<std::pair<double, double>> expected = {{0, 15}, {1, 20}, {2, 40}};
  const std::vector<Keyframe>& keys = host.params[static_cast<size_t>(speed)].keyframes;
  ASSERT_EQ(keys.size(), expected.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].seconds, expected[i].first);
    EXPECT_EQ(keys[i].value.number, expected[i].second);
  }
  // The value without keys is the first key given, as it was.
  EXPECT_EQ(host.params[static_cast<size_t>(speed)].value.number, 30);

  json::Value scene;
  ASSERT_TRUE(json::parse(R"({"camera": {"zoom": [[3, 300], [1, 100], [3, 330], [-0.0, 50], [0, 60]]}})", scene,
                          error))
      << error;
  HostScene out;
  ASSERT_TRUE(scene_from_json(scene, 640, 360, out, error)) << error;
  const auto& zoom = out.camera.zoom.keys;
  ASSERT_EQ(zoom.size(), 3u);
  EXPECT_TRUE(std::signbit(zoom[0].first));  // the first key given at that time gives the time
  EXPECT_EQ(zoom[0].second[0], 60);
  EXPECT_EQ(zoom[1].first, 1);
  EXPECT_EQ(zoom[2].first, 3);
  EXPECT_EQ(zoom[2].second[0], 330);
  EXPECT_EQ(out.camera.zoom.value[0], 60);
}
