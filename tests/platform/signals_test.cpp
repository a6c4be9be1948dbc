// The dispositions the handlers leave behind, checked in a child process so that
// the test runner keeps its own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/signals.h"

namespace dorv::platform {
namespace {

bool Ignored(int signal_number) {
  struct sigaction current;
  return ::sigaction(signal_number, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
         current.sa_handler == SIG_IGN;
}

bool Handled(int signal_number) {
  struct sigaction current;
  if (::sigaction(signal_number, nullptr, &current) != 0) return false;
  if (current.sa_flags & SA_SIGINFO) return current.sa_sigaction != nullptr;
  return current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL;
}

// Exits 0 when every check holds, otherwise with the number of the failing one.
[[noreturn]] void InstallOverIgnoredSignals() {
  const int realtime = SIGRTMIN + 2;
  for (int signal_number : {SIGUSR1, SIGTSTP, SIGCONT, realtime, SIGHUP}) std::signal(signal_number, SIG_IGN);
  sigset_t before;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
  InstallSignalHandlers(-1, nullptr);
  InstallSignalHandlers(-1, nullptr);  // a second installation sees only its own handlers

  // Ignored at the start, and so still ignored; SIGHUP ends the run regardless.
  if (!Ignored(SIGUSR1) || !Ignored(SIGTSTP) || !Ignored(SIGCONT) || !Ignored(realtime)) std::_Exit(1);
  if (!Handled(SIGHUP) || !Handled(SIGUSR2) || !Handled(SIGTERM) || !Handled(SIGRTMIN)) std::_Exit(2);
  sigset_t after;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&before, signal_number) != sigismember(&after, signal_number)) std::_Exit(3);
  }
  // One sent now is dropped, as it would have been without us.
  ::raise(SIGUSR1);
  ::raise(realtime);
  std::_Exit(0);
}

TEST(SignalHandlers, SignalsIgnoredAtStartStayIgnoredAndTheMaskIsPutBack) {
  EXPECT_EXIT(InstallOverIgnoredSignals(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dorv::platform
