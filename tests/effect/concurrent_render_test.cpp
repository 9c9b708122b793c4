// One effect instance rendering on several host threads at once, as the compositing host renders
// frames of a layer in parallel: eight threads send smart pre-render and smart render through
// EffectMain for different frames of the same session, on the CPU and on an OpenCL device
// (PoCL), and every frame must equal its serial render byte for byte. Then frames stopped by
// the host at random moments: each returns PF_Interrupt_CANCEL (or finished first and is then
// complete), nothing stays checked out, and the thread's next frame is right.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_gpu.h"
#include "layer_image.h"
#include "reference_host.h"

namespace {

constexpr int kThreads = 8;
constexpr int kFrames = 16;  // frame k at k/24 s
constexpr A_long kFrameTicks = 1000;

// The bytes a frame delivered: the device world as it was for a GPU frame, else the host world.
std::vector<unsigned char> picture_of(const HostFrame& f) {
  if (f.on_gpu) {
    std::vector<unsigned char> bytes(f.gpu_output.size() * sizeof(float));
    std::memcpy(bytes.data(), f.gpu_output.data(), bytes.size());
    return bytes;
  }
  return f.output.storage;
}

struct Outcome {
  int frame = 0;
  PF_Err err = PF_Err_NONE;
  bool on_gpu = false;
  bool input_held = false;
  bool matches = false;  // equals the frame's serial render
};

class ConcurrentRenders : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_open(host_, VL_MODULE_PATH, error)) << error;
    host_.layer_width = 128;
    host_.layer_height = 72;
    host_.time_scale = 24000;
    host_.time_step = host_.local_time_step = kFrameTicks;
    host_.render.bpc = 32;
    host_.render.layer = test_layer_image(128, 72);
    // The source layer is checked out and kept to the end of every frame.
    ASSERT_TRUE(host_set_text(host_, "Background", "Composite on Original", error)) << error;
    ASSERT_TRUE(host_set_text(host_, "Motion Blur", "on", error)) << error;
    host_.shutter_angle = 180 << 16;
    if (gpu()) {
      ASSERT_TRUE(host_gpu_open(device_, HostGpuOptions{}, error)) << error;
      ASSERT_EQ(host_gpu_setup(host_, device_), PF_Err_NONE);
      ASSERT_NE(device_.gpu_data, nullptr) << "the effect did not take the device";
    }
    // The serial renders every concurrent frame is compared with.
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kFrames; ++k) {
      HostFrame f;
      ASSERT_EQ(host_render_frame_at(host_, k * kFrameTicks, f), PF_Err_NONE) << "frame " << k;
      ASSERT_EQ(f.on_gpu, gpu()) << "frame " << k;
      serial_.push_back(picture_of(f));
    }
    frame_time_ = (std::chrono::steady_clock::now() - start) / kFrames;
    for (int k = 1; k < kFrames; ++k) ASSERT_NE(serial_[k], serial_[0]) << "the frames do not move";
  }

  void TearDown() override {
    if (gpu()) host_gpu_setdown(host_, device_);
  }

  bool gpu() const { return GetParam(); }

  // Frame k; with stop_after, the host asks the frame to stop that long after it starts.
  Outcome render(int k, std::optional<std::chrono::nanoseconds> stop_after = std::nullopt) {
    HostFrame f;
    std::thread stopper;
    if (stop_after) {
      stopper = std::thread([&f, after = *stop_after] {
        std::this_thread::sleep_for(after);
        f.cancel = true;
      });
    }
    Outcome o;
    o.frame = k;
    o.err = host_render_frame_at(host_, k * kFrameTicks, f);
    if (stopper.joinable()) stopper.join();
    o.on_gpu = f.on_gpu;
    o.input_held = f.input_held_at_end;
    o.matches = picture_of(f) == serial_[k];
    return o;
  }

  void expect_clean_session() {
    EXPECT_EQ(host_checkouts_held(host_), 0);
    EXPECT_EQ(host_suites_held(host_), 0);
  }

  HostSession host_;
  HostGpuDevice device_;
  std::vector<std::vector<unsigned char>> serial_;
  std::chrono::nanoseconds frame_time_{};
};

TEST_P(ConcurrentRenders, EightThreadsGiveTheSerialFrames) {
  // Eight frames a thread, each thread starting two frames after the last: every frame is
  // rendered four times, by different threads at different moments.
  std::vector<std::vector<Outcome>> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFrames / 2; ++i) outcomes[t].push_back(render((t * 2 + i) % kFrames));
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (const Outcome& o : outcomes[t]) {
      SCOPED_TRACE("thread " + std::to_string(t) + ", frame " + std::to_string(o.frame));
      EXPECT_EQ(o.err, PF_Err_NONE);
      EXPECT_EQ(o.on_gpu, gpu());
      EXPECT_FALSE(o.input_held);
      EXPECT_TRUE(o.matches) << "differs from the frame rendered alone";
    }
  }
  expect_clean_session();
}

TEST_P(ConcurrentRenders, FramesStoppedAtRandomMomentsEndCleanly) {
  struct Pair {
    Outcome stopped, next;
  };
  std::vector<std::vector<Pair>> pairs(kThreads);
  std::vector<std::thread> threads;
  const auto longest = 3 * frame_time_;  // frames run slower side by side
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(1234 + t);
      std::uniform_int_distribution<long long> moment(0, longest.count());
      for (int i = 0; i < 4; ++i) {
        const int k = (t + i * kThreads) % kFrames;
        Pair p;
        // The first stop of each thread comes before the frame starts, so every run has stops.
        const auto after = std::chrono::nanoseconds(i == 0 ? 0 : moment(random));
        p.stopped = render(k, after);
        p.next = render((k + 1) % kFrames);
        pairs[t].push_back(p);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  int stops = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (const Pair& p : pairs[t]) {
      SCOPED_TRACE("thread " + std::to_string(t) + ", frame " + std::to_string(p.stopped.frame));
      // A stop that came after the last piece of work may still let the frame finish.
      EXPECT_TRUE(p.stopped.err == PF_Interrupt_CANCEL || p.stopped.err == PF_Err_NONE) << p.stopped.err;
      if (p.stopped.err == PF_Err_NONE) {
        EXPECT_TRUE(p.stopped.matches) << "a finished frame is incomplete";
      }
      stops += p.stopped.err == PF_Interrupt_CANCEL;
      EXPECT_FALSE(p.stopped.input_held);
      EXPECT_EQ(p.next.err, PF_Err_NONE);
      EXPECT_FALSE(p.next.input_held);
      EXPECT_TRUE(p.next.matches) << "the frame after a stopped one is wrong";
    }
  }
  EXPECT_GE(stops, kThreads) << "the stops before the start were not honoured";
  std::printf("stopped frames: %d of %d (serial frame %.1f ms)\n", stops, kThreads * 4, frame_time_.count() / 1e6);
  expect_clean_session();
}

INSTANTIATE_TEST_SUITE_P(Devices, ConcurrentRenders, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenCL" : "Cpu"; });

}  // namespace
