/*
 * Takes the processor count from GetSystemInfo.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform.h"

int logical_processor_count() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // Counts the current processor group only, at most 64.
  return static_cast<int>(info.dwNumberOfProcessors);
}
