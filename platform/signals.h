// Signals of a run: SIGPIPE and SIGXFSZ are ignored (a write then fails with
// EPIPE or EFBIG where it happens), SIGWINCH marks a size change, and SIGTERM,
// SIGHUP (and SIGINT, SIGQUIT sent by kill) write the redirected output still
// pending, restore the terminal and end the process with 128 plus the signal's
// number. Uncommitted store work is rolled back by SQLite's journal when the
// database is next opened.
#pragma once

#include <csignal>
#include <string_view>
#include <termios.h>

namespace dorv::platform {

class FileDescriptorOutput;

// Installs the handlers. The terminal state is what SIGTERM and SIGHUP put back on
// fd; pass fd -1 when there is no terminal.
void InstallSignalHandlers(int terminal_fd, const termios* original_modes);

// The bytes a signal handler sends to the terminal before it ends the process.
void SetEmergencyRestoreBytes(std::string_view bytes);

// The output whose pending bytes an end signal writes out (redirected standard
// output); it must outlive the registration or forget itself first.
void SetSignalOutput(FileDescriptorOutput* output);
void ForgetSignalOutput(FileDescriptorOutput* output);

// An end signal came while the signal output was inside a write; the output calls
// EndIfSignalDeferred once it has left the write, which then ends the process.
bool EndSignalDeferred();
void EndIfSignalDeferred();

// Blocks the end signals in the calling thread while it lives, so that threads
// started meanwhile leave them to this one (the one that writes the output).
class EndSignalsBlocked {
 public:
  EndSignalsBlocked();
  ~EndSignalsBlocked();
  EndSignalsBlocked(const EndSignalsBlocked&) = delete;
  EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// True once after the terminal's size changed.
bool TakeResizeNotice();

// Forgets the terminal (after it has been restored normally).
void ForgetTerminal();

}  // namespace dorv::platform
