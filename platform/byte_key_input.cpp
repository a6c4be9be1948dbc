/*
 * Polls before each one-byte read, so a key wait can time out without blocking in read. End of
 * input or a read error sets ended_ for good: from then on ReadKey answers Esc (27) at once and
 * DiscardPending does nothing.
 */
#include "platform/byte_key_input.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace dorv::platform {

std::optional<int> ByteKeyInput::ReadKey(int timeout_ms) {
  if (ended_) return 27;
  pollfd pfd{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  // Nothing stands for a timeout and for a failed poll alike; neither sets ended_.
  if (ready <= 0) return std::nullopt;
  unsigned char byte;
  ssize_t n;
  do {
    n = ::read(fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    ended_ = true;
    return 27;
  }
  if (byte == 0x7F) return 8;
  return byte;
}

void ByteKeyInput::DiscardPending() {
  if (!discard_pending_ || ended_) return;
  for (;;) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) return;
    char buffer[256];
    if (::read(fd_, buffer, sizeof buffer) <= 0) return;
  }
}

}  // namespace dorv::platform
