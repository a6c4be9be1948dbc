// Signals of a run. SIGPIPE and SIGXFSZ are ignored (a write then fails with
// EPIPE or EFBIG where it happens) and SIGWINCH marks a size change. Every other
// signal whose default action ends the process writes the redirected output still
// pending and restores the terminal first; then SIGTERM, SIGHUP (and SIGINT,
// SIGQUIT, sent by kill) end it with 128 plus the signal's number, and the others
// end it as the signal itself does (after the handler that was there before, for a
// fault or SIGABRT, so a sanitizer still reports). A stop signal sent from outside
// restores the terminal before the stop; SIGCONT enters raw mode again and asks for
// a whole repaint. Uncommitted store work is rolled back by SQLite's journal when
// the database is next opened.
#pragma once

#include <csignal>
#include <string_view>
#include <termios.h>

namespace dorv::platform {

class FileDescriptorOutput;

// Installs the handlers. The terminal state is what an ending or a stop puts back
// on fd; pass fd -1 when there is no terminal. A signal that was ignored when the
// program started stays ignored, except the four that end with 128 plus their number.
void InstallSignalHandlers(int terminal_fd, const termios* original_modes);

// The modes SIGCONT puts back on the terminal.
void SetRawModesForContinue(const termios& raw_modes);

// The bytes a signal handler sends to the terminal before it ends or stops the process.
void SetEmergencyRestoreBytes(std::string_view bytes);

// The output whose pending bytes an end signal writes out (redirected standard
// output); it must outlive the registration or forget itself first.
void SetSignalOutput(FileDescriptorOutput* output);
void ForgetSignalOutput(FileDescriptorOutput* output);

// An end signal came while the signal output was inside a write; the output calls
// EndIfSignalDeferred once it has left the write, which then ends the process.
bool EndSignalDeferred();
void EndIfSignalDeferred();

// Blocks the signals sent from outside in the calling thread while it lives, so
// that threads started meanwhile leave them to this one (the one that writes the
// output). Faults and SIGABRT stay with the thread that causes them.
class EndSignalsBlocked {
 public:
  EndSignalsBlocked();
  ~EndSignalsBlocked();
  EndSignalsBlocked(const EndSignalsBlocked&) = delete;
  EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// True once after the terminal's size changed or the program was continued: the
// terminal's content is then unknown.
bool TakeRepaintNotice();

// Forgets the terminal (before it is restored normally).
void ForgetTerminal();

}  // namespace dorv::platform
