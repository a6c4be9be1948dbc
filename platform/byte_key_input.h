// Keys read byte by byte from a file descriptor: the controlling terminal in raw
// mode, or standard input. Each byte is one key; 7Fh is Backspace (8).
#pragma once

#include <string>

#include "platform/key_input.h"

namespace dorv::platform {

class ByteKeyInput : public KeyInput {
 public:
  // discard_on_empty: whether DiscardPending drops typed-ahead input (a terminal
  // does; keys a script sends on standard input are answers and are kept).
  ByteKeyInput(int fd, bool discard_pending) : fd_(fd), discard_pending_(discard_pending) {}
  std::optional<int> ReadKey(int timeout_ms) override;
  void DiscardPending() override;

 private:
  int fd_;
  bool discard_pending_;
  bool ended_ = false;
};

}  // namespace dorv::platform
