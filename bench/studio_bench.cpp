// vireloom studio's preview at 640x360 on all cores, as the page gets it: frames over HTTP from
// the server in this process (render through the host and the module, PNG encode, transfer),
// for the default look and for the Z direction, each frame asked for alone (as when scrubbing)
// and as a playing page asks (naming the next frame, which renders while this one is encoded
// and sent); and the latency from a slider change to its frame (the value's request, then the
// frame's). The browser's decode and paint of a 640x360 PNG come on top (a few milliseconds).
// Counters split a frame into render and encode; "ahead" is the share of frames that had been
// rendered ahead.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "http_client.h"
#include "studio_server.h"
#include "studio_session.h"

namespace {

struct Bench {
  StudioSession session;
  StudioServer server;
  std::unique_ptr<HttpClient> client;
  explicit Bench(const char* look) {
    StudioSetup setup;
    setup.render.module = VL_MODULE_PATH;
    std::string error;
    if (!session.open(setup, error)) throw std::runtime_error(error);
    StudioServerOptions options;
    options.out_dir = std::filesystem::temp_directory_path().string();
    if (!server.start(session, options, error)) throw std::runtime_error(error);
    client = std::make_unique<HttpClient>("127.0.0.1", server.port());
    if (*look && !session.set(look, error)) throw std::runtime_error(error);
  }
  std::string url(const std::string& p) const {
    return p + (p.find('?') == std::string::npos ? "?" : "&") + "token=" + server.token();
  }
};

void preview(benchmark::State& state, const char* look, int scale, bool playing) {
  Bench b(look);
  long n = 0;
  double render_ms = 0, encode_ms = 0, bytes = 0, ahead = 0;
  for (auto _ : state) {
    const long frame = n++ % 120;
    std::string url = "/api/frame?n=" + std::to_string(frame) + "&scale=" + std::to_string(scale);
    if (playing) url += "&next=" + std::to_string((frame + 1) % 120);
    auto r = b.client->get(b.url(url));
    if (r.status != 200) {
      state.SkipWithError("frame failed");
      break;
    }
    render_ms += std::stod(r.header("X-Render-Ms"));
    ahead += r.header("X-Rendered-Ahead") == "1";
    bytes += static_cast<double>(r.body.size());
  }
  // The encode alone, on the last frame.
  const StudioFrame f = b.session.render(n % 120, scale);
  std::vector<unsigned char> png;
  std::string error;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) studio_frame_png(f, png, error);
  encode_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 10;
  const double frames = static_cast<double>(state.iterations());
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["render_ms"] = render_ms / frames;
  state.counters["png_ms"] = encode_ms;
  state.counters["png_kB"] = bytes / frames / 1000;
  state.counters["ahead"] = ahead / frames;
}

// A slider dragged: each step a new "Character Size", then its frame; the time per step is the
// latency.
void slider_to_frame(benchmark::State& state) {
  Bench b("");
  int step = 0;
  for (auto _ : state) {
    const std::string value = std::to_string(20 + (step++ % 20));
    auto set = b.client->post(b.url("/api/set"), "Character Size=" + value, "text/plain");
    auto r = b.client->get(b.url("/api/frame?n=10&scale=1"));
    if (set.status != 200 || r.status != 200) {
      state.SkipWithError("request failed");
      break;
    }
  }
}

}  // namespace

BENCHMARK_CAPTURE(preview, defaults_full, "", 1, false)->UseRealTime()->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preview, defaults_full_playing, "", 1, true)->UseRealTime()->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preview, defaults_half, "", 2, false)->UseRealTime()->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preview, defaults_half_playing, "", 2, true)->UseRealTime()->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preview, z_full, "Direction=Toward Camera (Z)", 1, false)->UseRealTime()->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preview, z_full_playing, "Direction=Toward Camera (Z)", 1, true)->UseRealTime()->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preview, z_half, "Direction=Toward Camera (Z)", 2, false)->UseRealTime()->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preview, z_half_playing, "Direction=Toward Camera (Z)", 2, true)->UseRealTime()->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(slider_to_frame)->UseRealTime()->MinTime(3)->Unit(benchmark::kMillisecond);
