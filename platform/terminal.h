// The controlling terminal (/dev/tty): its size, raw mode, and the sink the display
// renders into. Restoring it puts back the modes found at start.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include "platform/display.h"
#include "platform/environment.h"

namespace dorv::platform {

struct TerminalSize {
  int rows = 0;
  int columns = 0;
  // A terminal that reports no size (0x0) counts as large enough.
  bool FitsScreen() const {
    return (rows == 0 && columns == 0) || (rows >= TextScreen::kRows && columns >= TextScreen::kColumns);
  }
};

// Whether a standard stream counts as redirected: it does unless it is the
// console, the controlling terminal itself (its device `console_device`, or
// /dev/tty). Another terminal is not the console, and with no controlling
// terminal nothing is. A stream that cannot be looked at (`stream` null) counts
// as redirected.
bool StreamRedirected(const struct stat* stream, std::optional<dev_t> console_device);

// StreamRedirected for an open descriptor of this process.
bool DescriptorRedirected(int fd, std::optional<dev_t> console_device);

// Whether standard output is the console, looked at without keeping the
// controlling terminal open.
bool StandardOutputIsConsole();

// Why the terminal TERM names cannot show the screen, or nothing: TERM unset or
// "dumb", or a terminfo entry without cursor addressing. A name without an entry
// here (a newer terminal reached over ssh) is taken to place the cursor.
std::optional<std::string> TermCannotPlaceCursor(const Environment& environment);

class Terminal : public TerminalSink {
 public:
  // The controlling terminal, or null when the process has none.
  static std::unique_ptr<Terminal> OpenControlling();
  ~Terminal() override;

  TerminalSize Size() const;
  // The device number of the terminal behind /dev/tty, or nothing when the
  // system does not say.
  std::optional<dev_t> Device() const;
  // Raw mode: no echo, no line editing, Ctrl-C and Ctrl-S are keys, not signals.
  void EnterRawMode();
  // Sends the final bytes, then puts back the modes found at start. Idempotent.
  void Restore(std::string_view final_bytes);

  void Send(std::string_view bytes) override;
  int fd() const { return fd_; }
  const termios& original_modes() const { return original_; }

 private:
  explicit Terminal(int fd);
  int fd_;
  termios original_{};
  bool have_original_ = false;
  bool raw_ = false;
};

}  // namespace dorv::platform
