// The few operating-system calls the effect needs, one source file per system.
#pragma once

#include <cstring>

// Number of logical processors the system reports for this process (on Linux those it may run
// on); may be below 1 when it cannot tell.
int logical_processor_count();

// Processors this process may use: logical_processor_count, else what the C++ library reports;
// at least 1.
int usable_processor_count();

// Keeps this process (and the threads it starts afterwards) on n of the processors it may run
// on now, as a farm's allocation or taskset would; on systems without processor affinity, or
// when it cannot be set, nothing changes.
void limit_processors(int n);

// The processors a thread may run on. On systems where the scheduler does not count them per
// thread (all but Linux) every set is the same empty one.
struct ThreadProcessors {
  unsigned char bits[128] = {};
  bool operator==(const ThreadProcessors& other) const { return std::memcmp(bits, other.bits, sizeof bits) == 0; }
};

// The calling thread's processors.
ThreadProcessors thread_processors();

// Holds the calling thread to `set` (as a thread started by a thread held to it would be);
// nothing changes where that cannot be done.
void hold_thread_to(const ThreadProcessors& set);

#if defined(_WIN32)
// Starts a thread that runs run(arg) and holds the module this code is linked into loaded until
// it ends, letting go of it only as it exits (FreeLibraryAndExitThread): a host's FreeLibrary
// then never unmaps code a thread still runs, and nothing has to wait for the thread under the
// loader's lock. False when the system refuses the thread.
bool start_module_thread(void (*run)(void*), void* arg);
#endif
