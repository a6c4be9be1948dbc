#include "platform/termkey_guard.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/key_libraries.h"
#include "platform/utf8.h"

namespace dorv::platform {
namespace {

constexpr int kFlags = TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CONVERTKP | TERMKEY_FLAG_NOSTART;

// libtermkey's own parser knows the CSI and SS3 sequences of xterm, the VT220,
// screen and tmux. The Linux console's F1-F5 are not CSI sequences; they come in
// through the terminfo hook, which also keeps the host's terminfo (and with it
// TERM) out of the decoding.
const char* TerminfoKey(const char* name, const char*, void*) {
  static constexpr std::pair<const char*, const char*> kKeys[] = {
      {"key_f1", "\x1b[[A"}, {"key_f2", "\x1b[[B"}, {"key_f3", "\x1b[[C"},
      {"key_f4", "\x1b[[D"}, {"key_f5", "\x1b[[E"},
  };
  for (const auto& [key, sequence] : kKeys) {
    if (std::strcmp(name, key) == 0) return sequence;
  }
  return nullptr;
}

const KeyLibraries& BoundLibraries() {
  const KeyLibraries* libraries = LoadKeyLibraries();
  if (!libraries) throw std::runtime_error("the key decoder could not be set up: libtermkey cannot be loaded");
  return *libraries;
}

TermKey* NewLibrary(const KeyLibraries& lib) {
  // "dumb" has no key strings of its own; every terminfo key is the hook's.
  TermKey* termkey = lib.termkey_new_abstract("dumb", kFlags);
  if (!termkey) throw std::runtime_error("the key decoder could not be set up");
  lib.termkey_hook_terminfo_getstr(termkey, TerminfoKey, nullptr);
  lib.termkey_set_canonflags(termkey, TERMKEY_CANON_DELBS);
  lib.termkey_start(termkey);
  return termkey;
}

constexpr char kEscByte = '\x1b';

// No key sequence is longer; a longer CSI is taken as cut short.
constexpr size_t kLongestCsi = 64;

// As libtermkey delimits a CSI sequence: it ends at the first byte 40h-7Fh.
bool IsCsiFinal(char c) { return c >= 0x40; }
bool IsCsiParameter(char c) { return c >= 0x20 && c <= 0x3F; }
bool IsCsiStart(std::string_view bytes, size_t at) {
  return bytes[at] == kEscByte && at + 1 < bytes.size() && bytes[at + 1] == '[';
}

// A key's CSI has the parameters of the key grammar: an optional private
// marker (<, =, >, ?), then numbers separated by ";". Anything else in it (a
// control byte, a ":" that libtermkey would skip, joining the digits on its two
// sides) is no key. No key has more parameters or a larger number (a code point
// at most); larger ones overflow libtermkey's parameter array or its long
// arithmetic, and it then indexes its tables with what is left. A key ending in
// "u" or "~" has every parameter present: libtermkey takes a missing one for -1,
// and indexes with that too. A private marker before a cursor or function key's
// final letter is no key either: libtermkey keeps the marker in the command it
// indexes its key table with.
constexpr int kMostCsiParameters = 8;
constexpr long kLargestCsiNumber = 0x10FFFF;

bool KeyShapedCsi(std::string_view parameters, char final_byte) {
  if (!parameters.empty() && parameters[0] >= '<' && parameters[0] <= '?') {
    // An SGR mouse report ends in M; libtermkey reads it apart from the keys.
    if (final_byte >= 'A' && final_byte <= 'Z' && final_byte != 'M') return false;
    parameters.remove_prefix(1);
  }
  bool all_present = final_byte == 'u' || final_byte == '~';
  int count = 1;
  long number = 0;
  bool present = false;
  for (char c : parameters) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      if (number > kLargestCsiNumber) return false;
      present = true;
    } else if (c == ';') {
      if ((all_present && !present) || ++count > kMostCsiParameters) return false;
      number = 0;
      present = false;
    } else {
      return false;
    }
  }
  return present || !all_present;
}

// The end of the CSI sequence that starts at `at`, or npos when it has no final
// byte before `limit`.
size_t CsiEnd(std::string_view bytes, size_t at, size_t limit) {
  for (size_t end = at + 2; end < limit; ++end) {
    if (IsCsiFinal(bytes[end])) return end + 1;
  }
  return std::string_view::npos;
}

// A character the guard decoded, as libtermkey reports one.
TermKeyKey UnicodeKey(const Utf8Character& character, std::string_view bytes, bool alt) {
  TermKeyKey key{};
  key.type = TERMKEY_TYPE_UNICODE;
  key.code.codepoint = static_cast<long>(character.code_point);
  key.modifiers = alt ? TERMKEY_KEYMOD_ALT : 0;
  std::memcpy(key.utf8, bytes.data(), character.length);
  return key;
}

}  // namespace

TermKeyGuard::TermKeyGuard() : lib_(BoundLibraries()), termkey_(NewLibrary(lib_)) {}

TermKeyGuard::~TermKeyGuard() { lib_.termkey_destroy(termkey_); }

void TermKeyGuard::Feed(std::string_view bytes) {
  unfed_.append(bytes);
  Decode(false);
}

std::optional<TermKeyKey> TermKeyGuard::Next() {
  if (keys_.empty()) return std::nullopt;
  TermKeyKey key = keys_.front();
  keys_.pop_front();
  return key;
}

void TermKeyGuard::Flush() { Decode(true); }

void TermKeyGuard::Clear() {
  if (!held_.empty()) ResetLibrary();
  unfed_.clear();
  keys_.clear();
  incomplete_ = false;
}

size_t TermKeyGuard::HeldByLibrary() const {
  return lib_.termkey_get_buffer_size(termkey_) - lib_.termkey_get_buffer_remaining(termkey_);
}

void TermKeyGuard::ResetLibrary() {
  lib_.termkey_destroy(termkey_);
  termkey_ = nullptr;
  termkey_ = NewLibrary(lib_);
  held_.clear();
}

bool TermKeyGuard::TakeKey(bool force) {
  if (held_.empty()) return false;
  TermKeyKey key{};
  TermKeyResult result = lib_.termkey_getkey(termkey_, &key);
  if (result != TERMKEY_RES_KEY) {
    if (!force) return false;
    result = lib_.termkey_getkey_force(termkey_, &key);
  }
  size_t used = held_.size() - std::min(held_.size(), HeldByLibrary());
  if (result != TERMKEY_RES_KEY || used == 0) {
    // Nothing can be made of these bytes: let them go.
    ResetLibrary();
    return true;
  }
  // libtermkey 0.22 can report a key without filling in its type (seen after a
  // string introducer such as ESC P): such a key has no meaning.
  int type;
  std::memcpy(&type, &key.type, sizeof type);
  if (type >= TERMKEY_TYPE_UNKNOWN_CSI && type <= TERMKEY_TYPE_OSC) keys_.push_back(key);
  held_.erase(0, used);
  return true;
}

// libtermkey 0.22 reads past its tables on a CSI sequence with an intermediate
// byte (ESC [ # A), and takes the byte 9Bh for a CSI wherever a key may start,
// even where it continues a UTF-8 character. So libtermkey is given ASCII only:
// this layer folds UTF-8 itself, and looks at every CSI before it goes on. A CSI
// longer than any key, or not shaped like a key (KeyShapedCsi; one with an
// intermediate byte is not), is dropped whole; one still waiting for its final
// byte is held back, and once it is cut short (by a pause, a non-ASCII byte, or
// its length) its introducer and parameters are dropped. An Esc just before a
// dropped CSI goes with it (Alt with no key). A CSI may also begin with an Esc
// that libtermkey already holds.
//
// `run` is the length of the ASCII bytes at the front of unfed_; `ended` says
// that nothing can follow them. Returns how many of them may go to libtermkey.
size_t TermKeyGuard::Screen(size_t& run, bool ended) {
  // Where to hold back from: trailing Escs wait with what follows them.
  auto hold_from = [&](size_t from) {
    while (from > 0 && unfed_[from - 1] == kEscByte) --from;
    return from;
  };
  // Drops [from, to); returns where to look on: the byte before the gap, which
  // may now start a CSI.
  auto drop = [&](size_t from, size_t to) {
    if (from > 0 && unfed_[from - 1] == kEscByte) --from;
    unfed_.erase(from, to - from);
    run -= to - from;
    return from > 0 ? from - 1 : 0;
  };
  size_t at = 0;
  while (at < run) {
    bool continues_held = at == 0 && !held_.empty() && held_.back() == kEscByte && unfed_[0] == '[';
    if (!continues_held && !IsCsiStart(unfed_, at)) {
      if (unfed_[at] == kEscByte && at + 1 == run && !ended) return hold_from(at);
      ++at;
      continue;
    }
    size_t parameters = continues_held ? 1 : at + 2;
    size_t end = parameters;
    while (end < run && !IsCsiFinal(unfed_[end])) ++end;
    if (end < run) {
      ++end;
      bool key = end - at <= kLongestCsi &&
                 KeyShapedCsi(std::string_view(unfed_).substr(parameters, end - 1 - parameters), unfed_[end - 1]);
      at = key ? end : drop(at, end);
      continue;
    }
    if (!ended && run - at <= kLongestCsi) return hold_from(at);
    size_t cut = parameters;
    while (cut < run && IsCsiParameter(unfed_[cut])) ++cut;
    at = drop(at, cut);
  }
  return run;
}

// The longest front of the first `ready` bytes of unfed_ that fits into
// libtermkey's buffer without splitting a CSI sequence. Only the first half of
// that buffer is filled: libtermkey 0.22 slides its bytes down by half once a
// key starts past the middle, and an Esc (Alt) before that key, still in the
// first half, is then lost and its start left before the buffer.
size_t TermKeyGuard::Fitting(size_t ready) const {
  size_t half = lib_.termkey_get_buffer_size(termkey_) / 2;
  size_t held = HeldByLibrary();
  size_t room = held < half ? half - held : 0;
  if (ready <= room) return ready;
  size_t fits = 0;
  while (fits < ready) {
    size_t next = IsCsiStart(unfed_, fits) ? CsiEnd(unfed_, fits, ready) : fits + 1;
    if (next == std::string_view::npos || next > room) break;
    fits = next;
  }
  return fits;
}

void TermKeyGuard::Decode(bool flush) {
  for (;;) {
    while (TakeKey(false)) {
    }
    if (unfed_.empty()) {
      if (!held_.empty() && flush) {
        TakeKey(true);
        continue;
      }
      incomplete_ = !held_.empty();
      return;
    }
    if (static_cast<unsigned char>(unfed_[0]) < 0x80) {
      size_t run = 0;
      while (run < unfed_.size() && static_cast<unsigned char>(unfed_[run]) < 0x80) ++run;
      bool ended = flush || run < unfed_.size();
      size_t ready = Screen(run, ended);
      if (ready == 0) {
        if (run > 0) {  // an Esc or a CSI waits for what follows
          incomplete_ = true;
          return;
        }
        continue;  // the whole run was dropped
      }
      size_t fits = Fitting(ready);
      if (fits == 0) {
        // libtermkey's buffer is full of something incomplete: take it as it stands.
        TakeKey(true);
        continue;
      }
      size_t taken = lib_.termkey_push_bytes(termkey_, unfed_.data(), fits);
      held_.append(unfed_, 0, taken);
      unfed_.erase(0, taken);
      continue;
    }
    // A non-ASCII byte: what libtermkey holds can no longer be completed.
    Utf8Character character = DecodeUtf8(unfed_);
    if (character.status == Utf8Character::kIncomplete && !flush) {
      incomplete_ = true;
      return;
    }
    // An Esc held alone is Alt for this character, as libtermkey would take it.
    bool alt = held_ == "\x1b";
    if (alt) {
      ResetLibrary();
    } else if (!held_.empty()) {
      TakeKey(true);
      continue;
    }
    if (character.status == Utf8Character::kComplete) keys_.push_back(UnicodeKey(character, unfed_, alt));
    unfed_.erase(0, character.length);
  }
}

}  // namespace dorv::platform
