// Keys read from a file descriptor and decoded: the controlling terminal in raw
// mode, or standard input when there is no terminal (or for the key poll when
// standard input is redirected). Once the source has ended every wait is answered
// with Esc, so nothing hangs.
#pragma once

#include <chrono>
#include <memory>

#include "platform/key_decoder.h"
#include "platform/key_input.h"

namespace dorv::platform {

class TerminalKeyInput : public KeyInput {
 public:
  // The terminal: DiscardPending drops what has been typed ahead.
  static std::unique_ptr<TerminalKeyInput> ForTerminal(int fd);
  // Standard input: keys a script sends are answers, so nothing is discarded.
  static std::unique_ptr<TerminalKeyInput> ForStandardInput(int fd);

  std::optional<int> ReadKey(int timeout_ms) override;
  void DiscardPending() override;

 private:
  using Clock = std::chrono::steady_clock;

  TerminalKeyInput(int fd, bool discard_pending) : fd_(fd), discard_pending_(discard_pending) {}
  // Waits up to wait_ms (negative: without limit) for bytes and feeds them to the
  // decoder; notes the end of the source.
  void ReadAvailable(int wait_ms);

  int fd_;
  bool discard_pending_;
  bool ended_ = false;
  KeyDecoder decoder_;
  Clock::time_point last_bytes_{};
};

}  // namespace dorv::platform
