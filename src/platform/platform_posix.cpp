#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>

#include "platform.h"

int logical_processor_count() {
#if defined(__linux__)
  // The processors this process may run on: a render limited to some of them (taskset, a
  // farm's allocation, vireloom --threads) would otherwise start a thread for every processor
  // of the machine and crowd them onto its few.
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0) return CPU_COUNT(&mask);
#endif
  // -1 when the system cannot tell; callers treat anything below 1 as unknown.
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

int usable_processor_count() {
  int n = logical_processor_count();
  if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, n);
}

void limit_processors(int n) {
#if defined(__linux__)
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return;
  cpu_set_t limited;
  CPU_ZERO(&limited);
  int kept = 0;
  for (int c = 0; c < CPU_SETSIZE && kept < n; ++c) {
    if (CPU_ISSET(c, &mask)) {
      CPU_SET(c, &limited);
      ++kept;
    }
  }
  if (kept > 0) sched_setaffinity(0, sizeof limited, &limited);
#else
  (void)n;
#endif
}

#if defined(__linux__)
static_assert(sizeof(cpu_set_t) == sizeof(ThreadProcessors::bits));
#endif

ThreadProcessors thread_processors() {
  ThreadProcessors set;
#if defined(__linux__)
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) std::memcpy(set.bits, &mask, sizeof mask);
#endif
  return set;
}

void hold_thread_to(const ThreadProcessors& set) {
#if defined(__linux__)
  cpu_set_t mask;
  std::memcpy(&mask, set.bits, sizeof mask);
  if (CPU_COUNT(&mask) > 0) sched_setaffinity(0, sizeof mask, &mask);
#else
  (void)set;
#endif
}
