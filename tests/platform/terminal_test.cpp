/*
 * Checks when a stream counts as redirected, feeding StreamRedirected hand-made stat records in
 * place of real descriptors. One table pairs each record with a console device, or with none, and
 * the answer expected.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <optional>

namespace dorv::platform {
namespace {

// Cases differ only in the type bits and st_rdev; the permission bits are the same throughout and
// the other fields stay zero.
struct stat Status(mode_t type, dev_t device = 0) {
  struct stat status {};
  status.st_mode = type | 0620;
  status.st_rdev = device;
  return status;
}

TEST(StreamRedirected, OnlyTheControllingTerminalIsTheConsole) {
  const dev_t console = makedev(136, 3);
  const struct stat same_terminal = Status(S_IFCHR, console);
  // Its number differs from the console's 136:3, so comparing device numbers alone would call it
  // redirected; it passes only while a console exists.
  const struct stat dev_tty = Status(S_IFCHR, makedev(5, 0));
  const struct stat other_terminal = Status(S_IFCHR, makedev(136, 4));
  const struct stat dev_null = Status(S_IFCHR, makedev(1, 3));
  const struct stat file = Status(S_IFREG);
  const struct stat pipe = Status(S_IFIFO);
  struct Case {
    const char* name;
    const struct stat* stream;
    std::optional<dev_t> console;
    bool redirected;
  };
  const Case cases[] = {
      {"the controlling terminal", &same_terminal, console, false},
      {"/dev/tty itself", &dev_tty, console, false},
      {"another terminal", &other_terminal, console, true},
      {"a device that is no terminal", &dev_null, console, true},
      {"a file", &file, console, true},
      {"a pipe", &pipe, console, true},
      {"a terminal without a controlling one", &same_terminal, std::nullopt, true},
      {"/dev/tty without a controlling terminal", &dev_tty, std::nullopt, true},
      {"a closed descriptor", nullptr, console, true},
  };
  for (const Case& c : cases) EXPECT_EQ(StreamRedirected(c.stream, c.console), c.redirected) << c.name;
}

}  // namespace
}  // namespace dorv::platform
