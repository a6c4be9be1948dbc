// Turns the bytes a terminal sends for keystrokes into PC key codes: the ASCII code
// 1-255, or minus the PC scan code of a key without one. The sequences of xterm,
// the VT220, the Linux console, screen and tmux are all known at once, whatever
// TERM says, so one table serves every terminal. libtermkey parses the escape
// sequences; this layer keeps from it what it cannot take safely, folds UTF-8 to
// code page 437, and maps keys onto the PC's.
//
// Pure in use: no file descriptor and no clock. The caller owns the wait that
// tells a lone Esc from the start of a sequence: while incomplete() holds it waits
// up to kEscapeWaitMs for more bytes, then calls Flush().
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TermKey;

namespace dorv::platform {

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
  bool incomplete() const { return incomplete_; }
  // The wait is over: takes the held bytes as they stand. A lone Esc becomes Esc;
  // a sequence cut short is dropped whole. Afterwards nothing is incomplete.
  void Flush();
  // Forgets all input, decoded or not.
  void Clear();

 private:
  void Decode(bool flush);
  // Takes one key off the front of what libtermkey holds; `force` takes an
  // incomplete one as it stands. False when there was none to take.
  bool TakeKey(bool force);
  size_t Screen(size_t& run, bool ended);
  size_t Fitting(size_t ready) const;
  size_t HeldByLibrary() const;
  void ResetLibrary();

  TermKey* termkey_ = nullptr;
  std::string unfed_;  // bytes not yet given to libtermkey, oldest first
  std::string held_;   // a copy of the bytes libtermkey holds, oldest first
  std::deque<int> keys_;
  bool incomplete_ = false;
};

// The keys of bytes that arrived together and were followed by a pause.
std::vector<int> DecodeKeys(std::string_view bytes);

}  // namespace dorv::platform
