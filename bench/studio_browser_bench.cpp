// vireloom studio end to end in headless chromium, 640x360 on all cores: the frames per second
// the page shows while playing (defaults and the Z direction, full and half resolution; "ahead"
// is the share of its frames the server had rendered ahead while sending the last), and
// the time from a slider's input event to its frame loaded into the page's image (median and
// 90th percentile of 40 steps of "Character Size"; a headless page has no screen to wait for).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "browser_pipe.h"
#include "studio_process.h"

namespace fs = std::filesystem;

namespace {

// Removed once the browser and the studio are gone (members end in reverse order).
struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("vireloom-studio-bench-" + std::to_string(getpid()));
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

struct Page {
  Scratch scratch;
  StudioProcess studio;
  BrowserPipe browser;
  std::string error;
  bool open() {
    const fs::path& dir = scratch.dir;
    fs::create_directories(dir / "out");
    json::Value r;
    return studio.start(VIRELOOM_EXE, VL_MODULE_PATH, (dir / "out").string(), error) &&
           browser.start(kBrowser, (dir / "profile").string(), 1400, 900, error) &&
           browser.call("Page.navigate", {{"url", studio.address}}, r, error) &&
           browser.evaluate(R"(new Promise((done) => {
               const poll = () => window.studio && studio.ready && studio.framesShown > 0 ? done(true) : setTimeout(poll, 20);
               poll(); }))", r, error);
  }
  bool run(const std::string& script, json::Value& v) { return browser.evaluate(script, v, error, 120000); }
};

void playing(benchmark::State& state, const char* direction, int scale) {
  Page page;
  if (!page.open()) return state.SkipWithError(page.error.c_str());
  json::Value v;
  for (auto _ : state) {
    const std::string script = R"((async () => {
        studio.play(false);
        const d = document.querySelector('[data-name="Direction"] select');
        d.value = ')" + std::string(direction) + R"('; d.dispatchEvent(new Event('change'));
        const s = document.getElementById('scale'); s.value = ')" + std::to_string(scale) + R"('; s.dispatchEvent(new Event('change'));
        await studio.settle();
        studio.play(true);
        await new Promise((done) => setTimeout(done, 500));
        const n0 = studio.framesShown, t0 = performance.now();
        const plain = window.fetch, frames = {all: 0, ahead: 0};
        window.fetch = async (...a) => {
          const r = await plain(...a);
          if (String(a[0]).startsWith('/api/frame') && r.status === 200) {
            frames.all++;
            frames.ahead += r.headers.get('X-Rendered-Ahead') === '1';
          }
          return r;
        };
        await new Promise((done) => setTimeout(done, 3000));
        window.fetch = plain;
        const fps = (studio.framesShown - n0) * 1000 / (performance.now() - t0);
        studio.play(false);
        return {fps, ahead: frames.ahead / Math.max(1, frames.all)}; })())";
    if (!page.run(script, v)) return state.SkipWithError(page.error.c_str());
  }
  state.counters["fps"] = v["fps"].get<double>();
  state.counters["ahead"] = v["ahead"].get<double>();
}

void slider_to_screen(benchmark::State& state) {
  Page page;
  if (!page.open()) return state.SkipWithError(page.error.c_str());
  json::Value v;
  for (auto _ : state) {
    const char* script = R"((async () => {
        studio.play(false);
        const s = document.getElementById('scale'); s.value = '1'; s.dispatchEvent(new Event('change'));
        await studio.settle();
        const range = document.querySelector('[data-name="Character Size"] input[type=range]');
        const times = [];
        for (let i = 0; i < 40; i++) {
          const t0 = performance.now();
          range.value = String(20 + (i % 20)); range.dispatchEvent(new Event('input'));
          await studio.settle();
          times.push(performance.now() - t0);
        }
        times.sort((a, b) => a - b);
        return {median: times[20], p90: times[36]}; })())";
    if (!page.run(script, v)) return state.SkipWithError(page.error.c_str());
  }
  state.counters["median_ms"] = v["median"].get<double>();
  state.counters["p90_ms"] = v["p90"].get<double>();
}

}  // namespace

BENCHMARK_CAPTURE(playing, defaults_full, "Down (Waterfall)", 1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(playing, defaults_half, "Down (Waterfall)", 2)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(playing, z_full, "Toward Camera (Z)", 1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(playing, z_half, "Toward Camera (Z)", 2)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(slider_to_screen)->Iterations(1)->Unit(benchmark::kSecond);
