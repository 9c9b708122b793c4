#include <errno.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "platform_web.h"

extern char** environ;

bool open_address_in_browser(const char* address) {
  if (!address) return false;
  // The desktop's opener, found on PATH and started directly: the address is its one argument,
  // never part of a command line.
  char opener[] = "xdg-open";
  char* argv[] = {opener, const_cast<char*>(address), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A host that ignores SIGCHLD has its children reaped for it: the opener did start.
    if (errno == ECHILD) return true;
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
