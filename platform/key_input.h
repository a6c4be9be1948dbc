// Where keys come from. Key codes are those of the PC: the ASCII code 1-255, or minus
// the scan code of a key without one (F1 -59, Up -72, ...).
#pragma once

#include <deque>
#include <optional>

#include "platform/key_codes.h"

namespace dorv::platform {

class KeyInput {
 public:
  virtual ~KeyInput() = default;
  // The next key if one arrives within timeout_ms (negative: wait as long as it
  // takes). A source that has ended answers every wait with Esc (27).
  virtual std::optional<int> ReadKey(int timeout_ms) = 0;
  // Discards what has been typed and not yet read (the keyboard buffer).
  virtual void DiscardPending() = 0;
};

// A fake for tests: keys given up front; once they run out, Esc, as an ended
// standard input gives.
class ScriptedKeyInput : public KeyInput {
 public:
  explicit ScriptedKeyInput(std::deque<int> keys = {}) : keys_(std::move(keys)) {}
  std::optional<int> ReadKey(int timeout_ms) override {
    if (keys_.empty()) return timeout_ms < 0 ? std::optional<int>(keys::kEsc) : std::nullopt;
    int key = keys_.front();
    keys_.pop_front();
    return key;
  }
  void DiscardPending() override { ++discards; }
  void Push(int key) { keys_.push_back(key); }
  int discards = 0;

 private:
  std::deque<int> keys_;
};

}  // namespace dorv::platform
