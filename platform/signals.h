// Signals of a run: SIGPIPE is ignored (write errors are handled where they happen),
// SIGWINCH marks a size change, and SIGTERM, SIGHUP (and SIGINT, SIGQUIT sent by kill)
// restore the terminal and end the process with 128 plus the signal's number.
// Uncommitted store work is rolled back by SQLite's journal when the database is
// next opened.
#pragma once

#include <string_view>
#include <termios.h>

namespace dorv::platform {

// Installs the handlers. The terminal state is what SIGTERM and SIGHUP put back on
// fd; pass fd -1 when there is no terminal.
void InstallSignalHandlers(int terminal_fd, const termios* original_modes);

// The bytes a signal handler sends to the terminal before it ends the process.
void SetEmergencyRestoreBytes(std::string_view bytes);

// True once after the terminal's size changed.
bool TakeResizeNotice();

// Forgets the terminal (after it has been restored normally).
void ForgetTerminal();

}  // namespace dorv::platform
