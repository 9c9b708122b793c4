#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform.h"

int logical_processor_count() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<int>(info.dwNumberOfProcessors);
}

int usable_processor_count() {
  int n = logical_processor_count();
  if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, n);
}

// The effect module runs inside the host's process, whose processors are the host's to choose.
void limit_processors(int) {}
