#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "platform/output_stream.h"

namespace dorv::platform {
namespace {

constexpr size_t kRestoreCapacity = 256;
// Ended with 128 plus the signal's number, as a shell's own ending would look.
constexpr int kExitSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// Sent from outside or by a timer or limit; each ends the process as it would
// without us. The real-time signals join them.
constexpr int kRaisedSignals[] = {
    SIGALRM, SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM, SIGIO, SIGXCPU,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// Raised by the faulting instruction itself when the kernel sends them: such a
// handler must never return, and a blocked one kills at once, so they are never
// deferred or blocked. SIGABRT comes from abort(), which ends the process anyway.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Two buffers so the handler never reads one while it is being written.
struct RestoreBuffer {
  char bytes[kRestoreCapacity] = {};  // constant-initialized: no start-up code
  size_t length = 0;
};
RestoreBuffer g_buffers[2];
std::atomic<int> g_current{0};
std::atomic<int> g_terminal_fd{-1};
termios g_original_modes;
termios g_raw_modes;
std::atomic<bool> g_raw_known{false};
std::atomic<bool> g_repaint{false};
std::atomic<FileDescriptorOutput*> g_output{nullptr};
std::atomic<int> g_deferred_signal{0};
// What was installed before us, for the faults and SIGABRT to hand on to; only
// theirs is kept (ChainsToPrevious), so that few pages of it are ever touched.
struct sigaction g_previous[NSIG];
// A stack overflow leaves no room on the thread's own stack for the handler.
alignas(16) char g_alternate_stack[64 * 1024];
std::atomic<bool> g_alternate_stack_taken{false};

template <size_t N>
bool OneOf(const int (&signals)[N], int signal_number) {
  for (int listed : signals) {
    if (listed == signal_number) return true;
  }
  return false;
}

// The handler that was there before is called for these (a kernel-sent fault, or
// SIGABRT), so that a sanitizer still reports.
bool ChainsToPrevious(int signal_number) {
  return signal_number == SIGABRT ||
         (OneOf(kFaultSignals, signal_number) && signal_number != SIGTRAP && signal_number != SIGSYS);
}

// The signals that come from outside the running code, blocked around our
// handlers and in helper threads.
sigset_t AsynchronousSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kExitSignals) sigaddset(&set, signal_number);
  for (int signal_number : kRaisedSignals) sigaddset(&set, signal_number);
  for (int signal_number : kStopSignals) sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&set, signal_number);
  sigaddset(&set, SIGCONT);
  return set;
}

bool InForeground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

void RestoreTerminalNow(int fd) {
  const RestoreBuffer& buffer = g_buffers[g_current.load()];
  ssize_t ignored = ::write(fd, buffer.bytes, buffer.length);
  (void)ignored;
  ::tcsetattr(fd, TCSADRAIN, &g_original_modes);
}

void ReenterRawMode() {
  int fd = g_terminal_fd.load();
  // In the background the terminal belongs to another job; the shell continues us
  // again when it brings us to the foreground.
  if (fd < 0 || !g_raw_known.load() || !InForeground(fd)) return;
  ::tcsetattr(fd, TCSADRAIN, &g_raw_modes);
  g_repaint.store(true);
}

void RaiseWithDefaultAction(int signal_number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
}

void CallPrevious(int signal_number, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[signal_number];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) previous.sa_sigaction(signal_number, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal_number);
  }
}

// The handlers' way out is kept free of the address sanitizer's stack unpoisoning
// before a call that does not return: that takes the allocator's lock, which the
// leak check at exit holds while a signal may land in it, so the run would hang.
#define DORV_HANDLER_WAY_OUT __attribute__((no_sanitize("address")))

// The terminal first, so a sanitizer's report lands on a terminal in its normal
// modes; then that report; then the signal's own end.
[[noreturn]] DORV_HANDLER_WAY_OUT void EndBySignal(int signal_number, siginfo_t* info, void* context, bool chain) {
  int fd = g_terminal_fd.load();
  if (fd >= 0) RestoreTerminalNow(fd);
  if (OneOf(kExitSignals, signal_number)) ::_exit(128 + signal_number);
  if (chain) CallPrevious(signal_number, info, context);
  RaiseWithDefaultAction(signal_number);
  ::_exit(128 + signal_number);
}

DORV_HANDLER_WAY_OUT void OnEndSignal(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // A kernel-sent fault; the same signal sent by kill ends like any other.
  const bool fault = OneOf(kFaultSignals, signal_number) && info && info->si_code > 0;
  const bool chain = ChainsToPrevious(signal_number) && (fault || signal_number == SIGABRT);
  FileDescriptorOutput* output = g_output.load();
  if (output && !output->WritePendingForSignal() && !fault && signal_number != SIGABRT) {
    int none = 0;
    g_deferred_signal.compare_exchange_strong(none, signal_number);
    errno = saved_errno;
    return;
  }
  EndBySignal(signal_number, info, context, chain);
}

void OnStopSignal(int signal_number) {
  const int saved_errno = errno;
  int fd = g_terminal_fd.load();
  if (fd >= 0 && InForeground(fd)) RestoreTerminalNow(fd);
  struct sigaction ours;
  ::sigaction(signal_number, nullptr, &ours);
  RaiseWithDefaultAction(signal_number);
  // Continued, or never stopped (an orphaned process group ignores the stop).
  ::sigaction(signal_number, &ours, nullptr);
  ReenterRawMode();
  errno = saved_errno;
}

void OnContinue(int) {
  const int saved_errno = errno;
  ReenterRawMode();
  errno = saved_errno;
}

void OnResize(int) { g_repaint.store(true); }

bool IgnoredAtStart(const struct sigaction& previous) {
  return !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN;
}

// A second installation must not take our own handler for the one before it.
// The handler is set and the one before it read in one call; a signal that
// keep_ignored leaves ignored is put back at once. The caller blocks those
// signals meanwhile, so none reaches our handler in between (one pending is
// dropped when it is ignored again).
void Install(int signal_number, const struct sigaction& action, bool keep_ignored) {
  struct sigaction previous;
  if (::sigaction(signal_number, &action, &previous) != 0) return;
  if (keep_ignored && IgnoredAtStart(previous)) {
    ::sigaction(signal_number, &previous, nullptr);
    return;
  }
  const bool ours = (previous.sa_flags & SA_SIGINFO) ? previous.sa_sigaction == OnEndSignal
                                                      : previous.sa_handler == OnStopSignal ||
                                                            previous.sa_handler == OnContinue;
  if (!ours && ChainsToPrevious(signal_number)) g_previous[signal_number] = previous;
}

void UseAlternateStack() {
  stack_t current;
  if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  if (g_alternate_stack_taken.exchange(true)) return;
  stack_t ours{};
  ours.ss_sp = g_alternate_stack;
  ours.ss_size = sizeof g_alternate_stack;
  ::sigaltstack(&ours, nullptr);
}

}  // namespace

void InstallSignalHandlers(int terminal_fd, const termios* original_modes) {
  if (original_modes) g_original_modes = *original_modes;
  g_terminal_fd.store(terminal_fd);
  UseAlternateStack();

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);
  // A file-size limit makes the write fail with EFBIG, reported like any other.
  ::sigaction(SIGXFSZ, &action, nullptr);

  // SIGINT and SIGQUIT only come from kill (the terminal sends Ctrl-C as a key),
  // but they too must not leave the terminal in raw mode. No SA_RESTART: a write
  // blocked on a full pipe returns, and the deferred end goes ahead. Stop signals
  // stay blocked meanwhile, so the restore's tcsetattr works in the background too.
  action.sa_mask = AsynchronousSignals();
  // Every signal Install may leave ignored is among these.
  EndSignalsBlocked blocked;
  action.sa_sigaction = OnEndSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int signal_number : kExitSignals) Install(signal_number, action, false);
  for (int signal_number : kFaultSignals) Install(signal_number, action, false);
  Install(SIGABRT, action, false);
  for (int signal_number : kRaisedSignals) Install(signal_number, action, true);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    Install(signal_number, action, true);
  }

  action.sa_flags = SA_RESTART;
  action.sa_handler = OnStopSignal;
  for (int signal_number : kStopSignals) Install(signal_number, action, true);
  action.sa_handler = OnContinue;
  Install(SIGCONT, action, true);

  sigemptyset(&action.sa_mask);
  action.sa_handler = OnResize;
  ::sigaction(SIGWINCH, &action, nullptr);
}

void SetRawModesForContinue(const termios& raw_modes) {
  g_raw_modes = raw_modes;
  g_raw_known.store(true);
}

void SetEmergencyRestoreBytes(std::string_view bytes) {
  int next = 1 - g_current.load();
  size_t length = bytes.size() < kRestoreCapacity ? bytes.size() : kRestoreCapacity;
  std::memcpy(g_buffers[next].bytes, bytes.data(), length);
  g_buffers[next].length = length;
  g_current.store(next);
}

void SetSignalOutput(FileDescriptorOutput* output) { g_output.store(output); }

void ForgetSignalOutput(FileDescriptorOutput* output) {
  FileDescriptorOutput* expected = output;
  g_output.compare_exchange_strong(expected, nullptr);
}

bool EndSignalDeferred() { return g_deferred_signal.load() != 0; }

void EndIfSignalDeferred() {
  int signal_number = g_deferred_signal.load();
  if (signal_number == 0) return;
  if (FileDescriptorOutput* output = g_output.load()) output->WritePendingForSignal();
  EndBySignal(signal_number, nullptr, nullptr, false);
}

EndSignalsBlocked::EndSignalsBlocked() {
  sigset_t blocked = AsynchronousSignals();
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

EndSignalsBlocked::~EndSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool TakeRepaintNotice() { return g_repaint.exchange(false); }

void ForgetTerminal() { g_terminal_fd.store(-1); }

}  // namespace dorv::platform
