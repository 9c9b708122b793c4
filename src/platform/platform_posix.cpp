#include <unistd.h>

#include <climits>

#include "platform.h"

int logical_processor_count() {
  // -1 when the system cannot tell; callers treat anything below 1 as unknown.
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}
