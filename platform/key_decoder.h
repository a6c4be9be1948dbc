// Turns the bytes a terminal sends for keystrokes into PC key codes: the ASCII code
// 1-255, or minus the PC scan code of a key without one. The keys themselves come
// from libtermkey behind its guard (termkey_guard); this layer maps them, and the
// characters typed, folded to code page 437, onto the PC's.
//
// Pure in use: no file descriptor and no clock. The caller owns the wait that
// tells a lone Esc from the start of a sequence: while incomplete() holds it waits
// up to kEscapeWaitMs for more bytes, then calls Flush().
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace dorv::platform {

class TermKeyGuard;

class KeyDecoder {
 public:
  static constexpr int kEscapeWaitMs = 100;

  KeyDecoder();
  ~KeyDecoder();
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  void Feed(std::string_view bytes);
  // The next key decoded from complete input, consumed.
  std::optional<int> Next();
  // Bytes are held that may still begin a longer sequence (an Esc, half a UTF-8
  // character, a sequence cut short).
  bool incomplete() const;
  // The wait is over: takes the held bytes as they stand. A lone Esc becomes Esc;
  // a sequence cut short is dropped whole. Afterwards nothing is incomplete.
  void Flush();
  // Forgets all input, decoded or not.
  void Clear();

 private:
  void TakeKeys();

  std::unique_ptr<TermKeyGuard> guard_;
  std::deque<int> keys_;
};

// The keys of bytes that arrived together and were followed by a pause.
std::vector<int> DecodeKeys(std::string_view bytes);

}  // namespace dorv::platform
