// vireloom studio under load, started as a user starts it: many clients using the API as the
// page does (status and state polls, value changes, preview frames) on kept connections, while
// slow sockets drip request heads one byte a second and are opened again whenever the server
// closes them. Counts errors, latency percentiles by request, and the server's memory.
//
//   build/bench/studio_soak [--seconds 120] [--clients 50] [--slow 32] [--size 640x360]
//
// Not a test: it runs for minutes. A frame answered 409 was superseded by a newer request,
// which is how the preview is meant to behave under concurrent frames; it is counted apart.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  double seconds = 120;
  int clients = 50;
  int slow = 32;
  std::string size = "640x360";
};

struct Tally {
  std::vector<double> ms;  // latencies of good answers
  long errors = 0, superseded = 0;
  std::map<std::string, long> error_kinds;
};

// Guards tallies while the client threads record; main reads the map without it, but only after
// joining them.
std::mutex tally_lock;
std::map<std::string, Tally> tallies;

// Sorts one answer into its request's tally. Only status 200 adds a latency, so the percentiles
// leave out failures and superseded frames. A 409 to anything but a frame counts as an error.
void record(const std::string& kind, double ms, const HttpAnswer& r, bool frame) {
  std::lock_guard<std::mutex> g(tally_lock);
  Tally& t = tallies[kind];
  if (r.status == 200) {
    t.ms.push_back(ms);
  } else if (frame && r.status == 409) {
    ++t.superseded;
  } else {
    ++t.errors;
    // Without a positive status there was no HTTP answer to name, so the client's error text
    // becomes the key.
    ++t.error_kinds[r.status > 0 ? std::to_string(r.status) : r.error];
  }
}

// Picks by rank without interpolating, and reorders v in doing so. With 200 values, p 99 gives
// index 198, the second largest; the min keeps p 100 inside the vector.
double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p / 100 * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i];
}

// Reads one number from the kernel's status text for the process. field must include the colon, as
// in "VmRSS:"; atol then skips the blanks and stops before the unit. Gives -1 when the process or
// the field is gone.
long status_kb(pid_t pid, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

struct Studio {
  pid_t pid = -1;
  int port = 0;
  std::string token;

  // Forks the server with its stdout on a pipe and learns the port and token from the first line
  // it prints, blocking until that line or end of file comes.
  bool start(const std::string& out_dir, const std::string& size) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(VIRELOOM_EXE, VIRELOOM_EXE, "studio", "--out-dir", out_dir.c_str(), "--size", size.c_str(), "--module",
            VL_MODULE_PATH, static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit leaves without flushing stdio buffers or running exit
      // handlers copied from the parent.
      _exit(127);
    }
    // The parent has to give up its write end, or fgets would wait forever on a child that died
    // without printing.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const std::string text = line;
    const size_t colon = text.find("127.0.0.1:");
    const size_t tok = text.find("token=");
    if (!got || colon == std::string::npos || tok == std::string::npos) return false;
    port = std::atoi(text.c_str() + colon + 10);
    token = text.substr(tok + 6);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    return true;
  }
  // Also cleans up after a start that failed once the child was forked. The check on pid matters,
  // since kill with -1 would signal every process the user may signal.
  ~Studio() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--seconds") o.seconds = std::atof(argv[i + 1]);
    else if (k == "--clients") o.clients = std::atoi(argv[i + 1]);
    else if (k == "--slow") o.slow = std::atoi(argv[i + 1]);
    else if (k == "--size") o.size = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: studio_soak [--seconds S] [--clients N] [--slow N] [--size WxH]\n");
      return 2;
    }
  }
  // The process id in the name keeps soaks running at the same time out of each other's folder.
  const std::filesystem::path out = std::filesystem::temp_directory_path() / ("vireloom-soak-" + std::to_string(getpid()));
  std::filesystem::create_directories(out);
  Studio studio;
  if (!studio.start(out.string(), o.size)) {
    std::fprintf(stderr, "studio_soak: vireloom studio did not start\n");
    return 1;
  }
  const long rss_start = status_kb(studio.pid, "VmRSS:");
  // One deadline shared by the client threads and the memory sampling loop.
  const auto end = Clock::now() + std::chrono::duration<double>(o.seconds);
  std::atomic<long> slow_opened{0}, slow_closed{0};
  std::atomic<bool> over{false};
  const std::string q = "token=" + studio.token;

  // The slow sockets: a byte of a head each second, opened again when the server closes them.
  std::thread slow([&] {
    // The head never reaches its closing blank line: at a byte a second the 4096 filler bytes
    // alone last over an hour.
    const std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio.port) +
                             "\r\nX-Slow: " + std::string(4096, 's');
    std::vector<int> fds(static_cast<size_t>(o.slow), -1);
    std::vector<size_t> sent(fds.size(), 0);
    while (!over) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] < 0) {
          fds[i] = http_connect(studio.port);
          sent[i] = 0;
          if (fds[i] >= 0) ++slow_opened;
        }
        // A close by the server shows only as a failed send. The slot is then marked -1, and the
        // next pass reconnects and starts again from the first byte of the head.
        if (fds[i] >= 0 && !http_send_all(fds[i], head.substr(sent[i]++ % head.size(), 1))) {
          close(fds[i]);
          fds[i] = -1;
          ++slow_closed;
        }
      }
      // Ten short sleeps instead of one long one, so that the thread sees over within about 100
      // ms.
      for (int k = 0; k < 10 && !over; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  });

  std::vector<std::thread> clients;
  for (int c = 0; c < o.clients; ++c) {
    clients.emplace_back([&, c] {
      // A fixed seed per client (1, 7920, 15839 ...) gives each its own sequence of picks, the
      // same in every run.
      std::mt19937 random(static_cast<unsigned>(c) * 7919u + 1);
      HttpClient client("127.0.0.1", studio.port);
      client.set_timeout(60);
      long n = 0;
      while (Clock::now() < end) {
        // 0 to 99, split by the branches into 50% status, 20% state, 15% set and 15% frame.
        const unsigned pick = random() % 100;
        const auto t0 = Clock::now();
        HttpAnswer r;
        std::string kind;
        bool frame = false;
        if (pick < 50) {
          kind = "status";
          r = client.get("/api/status?" + q);
        } else if (pick < 70) {
          kind = "state";
          r = client.get("/api/state?" + q);
        } else if (pick < 85) {
          kind = "set";
          r = client.post("/api/set?" + q, "Glow=" + std::to_string(20 + random() % 60));
        } else {
          kind = "frame";
          frame = true;
          // n is the client's own counter, so each client walks frames 0 to 119 in order and
          // starts over.
          r = client.get("/api/frame?n=" + std::to_string(n++ % 120) + "&scale=4&" + q);
        }
        record(kind, std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), r, frame);
        // A pause of 5 to 24 ms between the requests of one client.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 20));
      }
    });
  }
  long rss_peak_seen = 0;
  std::vector<long> rss_samples;  // every 10 s: whether memory levels off
  for (int tick = 1; Clock::now() < end; ++tick) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rss = status_kb(studio.pid, "VmRSS:");
    rss_peak_seen = std::max(rss_peak_seen, rss);
    // The default 120 seconds give about 12 samples.
    if (tick % 10 == 0) rss_samples.push_back(rss);
  }
  // The clients finish before over is set, so the slow sockets press on the server until the last
  // request is answered.
  for (std::thread& t : clients) t.join();
  over = true;
  slow.join();
  const long rss_end = status_kb(studio.pid, "VmRSS:");
  // The kernel's own high-water mark, which also catches peaks between the one-second samples.
  // Both readings need the server alive, so they come before studio is destroyed.
  const long hwm = status_kb(studio.pid, "VmHWM:");

  std::printf("vireloom studio %s, %d clients for %.0f s, %d slow sockets\n\n", o.size.c_str(), o.clients, o.seconds,
              o.slow);
  std::printf("%-8s %9s %7s %10s %8s %8s %8s %8s\n", "request", "answered", "errors", "superseded", "p50 ms", "p90 ms",
              "p99 ms", "max ms");
  long total = 0, errors = 0;
  // Not const, because percentile reorders the latencies.
  for (auto& [kind, t] : tallies) {
    total += static_cast<long>(t.ms.size()) + t.errors + t.superseded;
    errors += t.errors;
    const double top = t.ms.empty() ? 0 : *std::max_element(t.ms.begin(), t.ms.end());
    std::printf("%-8s %9zu %7ld %10ld %8.2f %8.2f %8.2f %8.1f\n", kind.c_str(), t.ms.size(), t.errors, t.superseded,
                percentile(t.ms, 50), percentile(t.ms, 90), percentile(t.ms, 99), top);
    for (const auto& [what, count] : t.error_kinds) std::printf("           %ld x %s\n", count, what.c_str());
  }
  std::printf("\n%ld requests, %ld errors; slow sockets opened %ld times (closed by the server %ld times)\n", total, errors,
              slow_opened.load(), slow_closed.load());
  std::printf("server memory: %ld MB at start, %ld MB at most while running, %ld MB at the end (peak %ld MB)\n",
              rss_start / 1024, rss_peak_seen / 1024, rss_end / 1024, hwm / 1024);
  std::printf("every 10 s (MB):");
  for (long kb : rss_samples) std::printf(" %ld", kb / 1024);
  std::printf("\n");
  // With an error code, a failed cleanup neither throws nor changes the exit code.
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  // Superseded frames do not fail the run; a single error does.
  return errors == 0 ? 0 : 1;
}
