// Loading a preset of many keyframes for one parameter through the built module's parameters:
// the file's text parsed and applied as vireloom render --preset does, with the keys in time
// order and shuffled. Loading is n log n: 100,000 keys take well under a second either way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "json_io.h"
#include "param_values.h"
#include "reference_host.h"

namespace {

std::string preset_text(int keys, bool shuffled) {
  std::vector<std::pair<int, int>> list;
  for (int i = 0; i < keys; ++i) list.emplace_back(i, 10 + i % 50);
  if (shuffled) std::shuffle(list.begin(), list.end(), std::mt19937(7u));
  std::string text = "{\"Speed (cells per sec)\": [";
  for (size_t i = 0; i < list.size(); ++i)
    text += (i ? ",[" : "[") + std::to_string(list[i].first * 0.04) + "," + std::to_string(list[i].second) + "]";
  return text + "]}";
}

void BM_LoadKeyframePreset(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  const std::string text = preset_text(keys, state.range(1) != 0);
  HostSession host;
  std::string error;
  if (!host_open(host, VL_MODULE_PATH, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    json::Document doc;
    if (!json::parse(text, doc.value, error, json::Keys::names) || !apply_preset(host, doc.value, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * keys);
  state.SetLabel(state.range(1) ? "shuffled" : "in time order");
}
BENCHMARK(BM_LoadKeyframePreset)
    ->ArgsProduct({{1000, 100000, 300000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
