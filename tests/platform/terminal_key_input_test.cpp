#include "platform/terminal_key_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string_view>

namespace dorv::platform {
namespace {

// A pipe stands in for the terminal: what is written is what was typed.
class Typed {
 public:
  Typed() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
  ~Typed() {
    ::close(read_fd_);
    CloseWriter();
  }
  void Type(std::string_view bytes) {
    ASSERT_EQ(::write(write_fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }
  int fd() const { return read_fd_; }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

TEST(TerminalKeyInput, DecodesWhatArrives) {
  Typed typed;
  auto keys = TerminalKeyInput::ForTerminal(typed.fd());
  EXPECT_EQ(keys->ReadKey(0), std::nullopt);
  typed.Type("a\x1b[A\x7f");
  EXPECT_EQ(keys->ReadKey(-1), 'a');
  EXPECT_EQ(keys->ReadKey(0), -72);
  EXPECT_EQ(keys->ReadKey(0), 8);
  EXPECT_EQ(keys->ReadKey(0), std::nullopt);
}

TEST(TerminalKeyInput, ALoneEscIsEscOnceTheWaitIsOver) {
  Typed typed;
  auto keys = TerminalKeyInput::ForTerminal(typed.fd());
  typed.Type("\x1b");
  EXPECT_EQ(keys->ReadKey(-1), 27);
  typed.Type("\x1b");
  EXPECT_EQ(keys->ReadKey(5000), 27);
}

TEST(TerminalKeyInput, TheTerminalDropsTypedAheadKeys) {
  Typed typed;
  auto keys = TerminalKeyInput::ForTerminal(typed.fd());
  typed.Type("xy\x1b[");
  EXPECT_EQ(keys->ReadKey(-1), 'x');  // 'y' and half a sequence are now held
  keys->DiscardPending();
  typed.Type("A");  // the other half of the dropped sequence is a plain key
  EXPECT_EQ(keys->ReadKey(-1), 'A');
}

TEST(TerminalKeyInput, StandardInputKeepsKeysAndAnswersEscAtItsEnd) {
  Typed typed;
  auto keys = TerminalKeyInput::ForStandardInput(typed.fd());
  typed.Type("n\r\x1b");
  keys->DiscardPending();
  typed.CloseWriter();
  EXPECT_EQ(keys->ReadKey(-1), 'n');
  EXPECT_EQ(keys->ReadKey(-1), 13);
  EXPECT_EQ(keys->ReadKey(-1), 27);  // the Esc that was typed
  EXPECT_EQ(keys->ReadKey(-1), 27);  // and the end, again and again
  EXPECT_EQ(keys->ReadKey(0), 27);
}

}  // namespace
}  // namespace dorv::platform
