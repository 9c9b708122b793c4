#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <new>
#include <thread>

#include "platform.h"

int logical_processor_count() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // Counts the current processor group only, at most 64.
  return static_cast<int>(info.dwNumberOfProcessors);
}

int usable_processor_count() {
  int n = logical_processor_count();
  if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, n);
}

// The effect module runs inside the host's process, whose processors are the host's to choose.
void limit_processors(int) {}

// logical_processor_count counts the system's processors, whatever a thread's affinity.
ThreadProcessors thread_processors() { return {}; }

void hold_thread_to(const ThreadProcessors&) {}

namespace {

struct ModuleThread {
  void (*run)(void*);
  void* arg;
  HMODULE module;
};

DWORD WINAPI module_thread_main(void* start) {
  const ModuleThread t = *static_cast<ModuleThread*>(start);
  delete static_cast<ModuleThread*>(start);
  t.run(t.arg);
  FreeLibraryAndExitThread(t.module, 0);
}

}  // namespace

bool start_module_thread(void (*run)(void*), void* arg) {
  // The module that holds this code, with one more reference, which the thread gives back.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&module_thread_main)), &module))
    return false;
  ModuleThread* start = new (std::nothrow) ModuleThread{run, arg, module};
  HANDLE thread = start ? CreateThread(nullptr, 0, module_thread_main, start, 0, nullptr) : nullptr;
  if (!thread) {
    delete start;
    FreeLibrary(module);
    return false;
  }
  CloseHandle(thread);
  return true;
}
