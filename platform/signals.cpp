#include "platform/signals.h"

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "platform/output_stream.h"

namespace dorv::platform {
namespace {

constexpr size_t kRestoreCapacity = 256;
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Two buffers so the handler never reads one while it is being written.
struct RestoreBuffer {
  char bytes[kRestoreCapacity];
  size_t length = 0;
};
RestoreBuffer g_buffers[2];
std::atomic<int> g_current{0};
std::atomic<int> g_terminal_fd{-1};
termios g_original_modes;
std::atomic<bool> g_resized{false};
std::atomic<FileDescriptorOutput*> g_output{nullptr};
std::atomic<int> g_deferred_signal{0};

[[noreturn]] void RestoreTerminalAndExit(int signal_number) {
  int fd = g_terminal_fd.load();
  if (fd >= 0) {
    const RestoreBuffer& buffer = g_buffers[g_current.load()];
    ssize_t ignored = ::write(fd, buffer.bytes, buffer.length);
    (void)ignored;
    ::tcsetattr(fd, TCSADRAIN, &g_original_modes);
  }
  ::_exit(128 + signal_number);
}

void OnEndSignal(int signal_number) {
  FileDescriptorOutput* output = g_output.load();
  if (output && !output->WritePendingForSignal()) {
    int none = 0;
    g_deferred_signal.compare_exchange_strong(none, signal_number);
    return;
  }
  RestoreTerminalAndExit(signal_number);
}

void OnResize(int) { g_resized.store(true); }

}  // namespace

void InstallSignalHandlers(int terminal_fd, const termios* original_modes) {
  if (original_modes) g_original_modes = *original_modes;
  g_terminal_fd.store(terminal_fd);

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);
  // A file-size limit makes the write fail with EFBIG, reported like any other.
  ::sigaction(SIGXFSZ, &action, nullptr);

  action.sa_handler = OnEndSignal;
  // SIGINT and SIGQUIT only come from kill (the terminal sends Ctrl-C as a key),
  // but they too must not leave the terminal in raw mode. No SA_RESTART: a write
  // blocked on a full pipe returns, and the deferred end goes ahead.
  for (int signal_number : kEndSignals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kEndSignals) ::sigaction(signal_number, &action, nullptr);

  action.sa_handler = OnResize;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, nullptr);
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
  RestoreTerminalAndExit(signal_number);
}

EndSignalsBlocked::EndSignalsBlocked() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : kEndSignals) sigaddset(&blocked, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

EndSignalsBlocked::~EndSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool TakeResizeNotice() { return g_resized.exchange(false); }

void ForgetTerminal() { g_terminal_fd.store(-1); }

}  // namespace dorv::platform
