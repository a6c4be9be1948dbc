#include "platform/terminal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/key_libraries.h"
#include "platform/signals.h"

namespace dorv::platform {

bool StreamRedirected(const struct stat* stream, std::optional<dev_t> console_device) {
  if (!stream || !console_device || !S_ISCHR(stream->st_mode)) return true;
  // /dev/tty itself (dorv > /dev/tty) is the console too.
  return stream->st_rdev != *console_device && stream->st_rdev != makedev(5, 0);
}

bool DescriptorRedirected(int fd, std::optional<dev_t> console_device) {
  struct stat status;
  return StreamRedirected(::fstat(fd, &status) == 0 ? &status : nullptr, console_device);
}

bool StandardOutputIsConsole() {
  std::unique_ptr<Terminal> terminal = Terminal::OpenControlling();
  return terminal && !DescriptorRedirected(STDOUT_FILENO, terminal->Device());
}

std::optional<std::string> TermCannotPlaceCursor(const Environment& environment) {
  std::optional<std::string> name = NonEmpty(environment, "TERM");
  if (!name) return "TERM is not set";
  const std::string cannot = "the terminal (TERM=" + *name + ") cannot place the cursor";
  if (*name == "dumb") return cannot;
  // The name becomes a path in the terminfo directories: one that could leave them,
  // or that no entry is named, is not looked up.
  const bool plain = name->size() <= 128 && std::all_of(name->begin(), name->end(), [](char c) {
    return c > ' ' && c < 0x7F && c != '/';
  });
  if (!plain) return std::nullopt;
  // Without the reader, as without an entry, the terminal is taken at its word.
  const KeyLibraries* lib = LoadKeyLibraries();
  if (!lib) return std::nullopt;
  unibi_term* entry = lib->unibi_from_term(name->c_str());
  if (!entry) return std::nullopt;
  const bool places = lib->unibi_get_str(entry, unibi_cursor_address) != nullptr;
  lib->unibi_destroy(entry);
  if (places) return std::nullopt;
  return cannot;
}

std::unique_ptr<Terminal> Terminal::OpenControlling() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Terminal>(new Terminal(fd));
}

Terminal::Terminal(int fd) : fd_(fd) {
  have_original_ = ::tcgetattr(fd_, &original_) == 0;
}

Terminal::~Terminal() {
  Restore("");
  ::close(fd_);
}

TerminalSize Terminal::Size() const {
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

std::optional<dev_t> Terminal::Device() const {
  // fstat of /dev/tty describes /dev/tty (5,0); TIOCGDEV names the terminal behind it.
  unsigned int device = 0;
  if (::ioctl(fd_, TIOCGDEV, &device) != 0) return std::nullopt;
  return static_cast<dev_t>(device);
}

void Terminal::EnterRawMode() {
  if (!have_original_ || raw_) return;
  termios modes = original_;
  modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  modes.c_cflag |= CS8;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  raw_ = ::tcsetattr(fd_, TCSADRAIN, &modes) == 0;
  if (raw_) SetRawModesForContinue(modes);
}

void Terminal::Restore(std::string_view final_bytes) {
  // Held back until the handlers know the terminal is restored: a SIGCONT
  // meanwhile would make it raw again, an end signal would find it half done.
  EndSignalsBlocked blocked;
  ForgetTerminal();
  if (!final_bytes.empty()) Send(final_bytes);
  if (raw_) {
    ::tcsetattr(fd_, TCSADRAIN, &original_);
    raw_ = false;
  }
}

void Terminal::Send(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal that went away: nothing more to show
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace dorv::platform
