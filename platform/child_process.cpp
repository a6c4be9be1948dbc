/*
 * Forks a child joined to its parent by a one-way pipe, and holds the calls that reset signals and
 * cap resources.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace dorv::platform {

std::optional<PipedChild> ForkWithPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(ends[0]);
    return PipedChild{0, ends[1]};
  }
  ::close(ends[1]);
  return PipedChild{pid, ends[0]};
}

void ResetSignalsInChild() {
  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) ::signal(number, SIG_DFL);
  }
  // The mask is inherited over fork. It is emptied last, so a signal held back until now meets its
  // default action.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void SetLimit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  ::setrlimit(resource, &limit);
}

}  // namespace dorv::platform
