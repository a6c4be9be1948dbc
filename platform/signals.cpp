#include "platform/signals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace dorv::platform {
namespace {

constexpr size_t kRestoreCapacity = 256;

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

void OnEndSignal(int signal_number) {
  int fd = g_terminal_fd.load();
  if (fd >= 0) {
    const RestoreBuffer& buffer = g_buffers[g_current.load()];
    ssize_t ignored = ::write(fd, buffer.bytes, buffer.length);
    (void)ignored;
    ::tcsetattr(fd, TCSADRAIN, &g_original_modes);
  }
  ::_exit(128 + signal_number);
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

  action.sa_handler = OnEndSignal;
  // SIGINT and SIGQUIT only come from kill (the terminal sends Ctrl-C as a key),
  // but they too must not leave the terminal in raw mode.
  const int end_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
  for (int signal_number : end_signals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : end_signals) ::sigaction(signal_number, &action, nullptr);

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

bool TakeResizeNotice() { return g_resized.exchange(false); }

void ForgetTerminal() { g_terminal_fd.store(-1); }

}  // namespace dorv::platform
