/*
 * Turns the bytes of a descriptor into keys, one for each ReadKey call. ReadKey asks the decoder
 * first and only when it has no key calls ReadAvailable, which polls, reads and feeds it. Once
 * ended_ is set nothing more is read: keys left in the decoder come out, then Esc on every call.
 */
#include "platform/terminal_key_input.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "platform/key_codes.h"

namespace dorv::platform {
namespace {

using keys::kEsc;

int MillisecondsSince(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

std::unique_ptr<TerminalKeyInput> TerminalKeyInput::ForTerminal(int fd) {
  return std::unique_ptr<TerminalKeyInput>(new TerminalKeyInput(fd, true));
}

std::unique_ptr<TerminalKeyInput> TerminalKeyInput::ForStandardInput(int fd) {
  return std::unique_ptr<TerminalKeyInput>(new TerminalKeyInput(fd, false));
}

std::optional<int> TerminalKeyInput::ReadKey(int timeout_ms) {
  Clock::time_point start = Clock::now();
  // Lets a timeout of 0 still poll once, so that a key already waiting is found.
  bool looked = false;
  for (;;) {
    if (auto key = decoder_.Next()) return key;
    if (ended_) {
      decoder_.Flush();
      if (auto key = decoder_.Next()) return key;
      return kEsc;
    }
    int wait = -1;
    if (decoder_.incomplete()) {
      int escape_left = KeyDecoder::kEscapeWaitMs - MillisecondsSince(last_bytes_);
      if (escape_left <= 0) {
        decoder_.Flush();
        continue;
      }
      wait = escape_left;
    }
    if (timeout_ms >= 0) {
      int left = timeout_ms - MillisecondsSince(start);
      if (left <= 0 && looked) return std::nullopt;
      left = std::max(left, 0);
      // The nearer deadline wins: with 100 ms left of the timeout and 30 of the escape wait, poll
      // gets 30, and the next pass flushes the decoder if nothing came.
      wait = wait < 0 ? left : std::min(wait, left);
    }
    ReadAvailable(wait);
    looked = true;
  }
}

void TerminalKeyInput::ReadAvailable(int wait_ms) {
  pollfd pfd{fd_, POLLIN, 0};
  int ready = ::poll(&pfd, 1, wait_ms);
  if (ready == 0) return;
  if (ready < 0) {
    // An interrupted poll is not the end: ReadKey loops and works out the remaining time anew.
    if (errno != EINTR) ended_ = true;
    return;
  }
  char buffer[512];
  ssize_t n;
  do {
    n = ::read(fd_, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // End of input, a hang-up, or a descriptor that cannot be read.
    ended_ = true;
    return;
  }
  decoder_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
  last_bytes_ = Clock::now();
}

void TerminalKeyInput::DiscardPending() {
  if (!discard_pending_) return;
  decoder_.Clear();
  while (!ended_) {
    pollfd pfd{fd_, POLLIN, 0};
    // A wait of 0 takes just what has already arrived, so this does not block for a new key.
    if (::poll(&pfd, 1, 0) <= 0) return;
    char buffer[512];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ended_ = true;
  }
}

}  // namespace dorv::platform
