// libtermkey behind a guard: terminal bytes in, libtermkey's keys out, with none of
// the input that makes libtermkey 0.22 misbehave reaching it. It sees ASCII only
// (the guard folds UTF-8 itself and hands on each character as a Unicode key),
// only CSI sequences shaped like keys, and never more than half its buffer. The
// sequences of xterm, the VT220, the Linux console, screen and tmux are known at
// once, whatever TERM says; the host's terminfo is never read.
//
// Pure in use, like the key decoder over it: no file descriptor and no clock.
#pragma once

#include <termkey.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::platform {

struct KeyLibraries;

class TermKeyGuard {
 public:
  TermKeyGuard();
  ~TermKeyGuard();
  TermKeyGuard(const TermKeyGuard&) = delete;
  TermKeyGuard& operator=(const TermKeyGuard&) = delete;

  void Feed(std::string_view bytes);
  // The next key decoded from complete input, consumed. Its type is always one
  // libtermkey defines.
  std::optional<TermKeyKey> Next();
  // Bytes are held that may still begin a longer sequence.
  bool incomplete() const { return incomplete_; }
  // Takes the held bytes as they stand; afterwards nothing is incomplete.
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

  const KeyLibraries& lib_;
  TermKey* termkey_ = nullptr;
  std::string unfed_;  // bytes not yet given to libtermkey, oldest first
  std::string held_;   // a copy of the bytes libtermkey holds, oldest first
  std::deque<TermKeyKey> keys_;
  bool incomplete_ = false;
};

}  // namespace dorv::platform
