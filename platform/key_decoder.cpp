#include "platform/key_decoder.h"

#include <termkey.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/code_page_437.h"
#include "platform/key_codes.h"

namespace dorv::platform {
namespace {

constexpr int kFlags = TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CONVERTKP | TERMKEY_FLAG_NOSTART;
using keys::kEsc;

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

TermKey* NewLibrary() {
  // "dumb" has no key strings of its own; every terminfo key is the hook's.
  TermKey* termkey = termkey_new_abstract("dumb", kFlags);
  if (!termkey) throw std::runtime_error("the key decoder could not be set up");
  termkey_hook_terminfo_getstr(termkey, TerminfoKey, nullptr);
  termkey_set_canonflags(termkey, TERMKEY_CANON_DELBS);
  termkey_start(termkey);
  return termkey;
}

// PC scan codes of the letter keys, a to z.
constexpr int kLetterScanCodes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                      49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

struct ModifiedCodes {
  int plain, shift, control, alt;
};

// The PC's codes for the cursor block with Ctrl or Alt; Shift changes nothing.
std::optional<ModifiedCodes> CursorKeyCodes(TermKeySym sym) {
  switch (sym) {
    case TERMKEY_SYM_HOME:
    case TERMKEY_SYM_FIND:  // the VT220 keypad's Find sits where Home is
      return ModifiedCodes{71, 71, 119, 151};
    case TERMKEY_SYM_UP: return ModifiedCodes{72, 72, 141, 152};
    case TERMKEY_SYM_PAGEUP: return ModifiedCodes{73, 73, 132, 153};
    case TERMKEY_SYM_LEFT: return ModifiedCodes{75, 75, 115, 155};
    case TERMKEY_SYM_RIGHT: return ModifiedCodes{77, 77, 116, 157};
    case TERMKEY_SYM_END:
    case TERMKEY_SYM_SELECT:  // and Select where End is
      return ModifiedCodes{79, 79, 117, 159};
    case TERMKEY_SYM_DOWN: return ModifiedCodes{80, 80, 145, 160};
    case TERMKEY_SYM_PAGEDOWN: return ModifiedCodes{81, 81, 118, 161};
    case TERMKEY_SYM_INSERT: return ModifiedCodes{82, 82, 146, 162};
    case TERMKEY_SYM_DELETE: return ModifiedCodes{83, 83, 147, 163};
    default: return std::nullopt;
  }
}

std::optional<ModifiedCodes> FunctionKeyCodes(int number) {
  if (number >= 1 && number <= 10) {
    int i = number - 1;
    return ModifiedCodes{59 + i, 84 + i, 94 + i, 104 + i};
  }
  if (number == 11) return ModifiedCodes{133, 135, 137, 139};
  if (number == 12) return ModifiedCodes{134, 136, 138, 140};
  return std::nullopt;
}

// The BIOS looks at Alt first, then Ctrl, then Shift.
int Pick(const ModifiedCodes& codes, int modifiers) {
  if (modifiers & TERMKEY_KEYMOD_ALT) return -codes.alt;
  if (modifiers & TERMKEY_KEYMOD_CTRL) return -codes.control;
  if (modifiers & TERMKEY_KEYMOD_SHIFT) return -codes.shift;
  return -codes.plain;
}

std::optional<int> CharacterCode(long code_point, int modifiers) {
  bool alt = modifiers & TERMKEY_KEYMOD_ALT;
  bool control = modifiers & TERMKEY_KEYMOD_CTRL;
  bool letter = (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z');
  if (alt) {
    if (control) return std::nullopt;
    if (letter) return -kLetterScanCodes[(code_point | 0x20) - 'a'];
    if (code_point >= '1' && code_point <= '9') return -(120 + static_cast<int>(code_point - '1'));
    if (code_point == '0') return -129;
    if (code_point == '-') return -130;
    if (code_point == '=') return -131;
    return std::nullopt;
  }
  if (control) {
    // libtermkey reports a C0 byte as Ctrl with the letter or sign it stands for.
    if (letter) return static_cast<int>(code_point & 0x1F);
    // NUL (Ctrl+@, Ctrl+Space) has no ASCII code on the PC: Ctrl+2's scan code.
    if (code_point == ' ' || code_point == '@') return -3;
    if (code_point >= '[' && code_point <= '_') return static_cast<int>(code_point & 0x1F);
    return std::nullopt;
  }
  if (code_point <= 0 || code_point > 0x10FFFF) return std::nullopt;
  auto byte = UnicodeToCp437(static_cast<char32_t>(code_point));
  if (!byte || *byte == 0) return std::nullopt;
  return *byte;
}

void MapKey(const TermKeyKey& key, std::deque<int>& out) {
  int modifiers = key.modifiers;
  // Meta, Super and the like have no PC meaning (nor does a cursor position
  // report that looks like a modified F3).
  if (modifiers & ~(TERMKEY_KEYMOD_SHIFT | TERMKEY_KEYMOD_ALT | TERMKEY_KEYMOD_CTRL)) return;
  bool alt = modifiers & TERMKEY_KEYMOD_ALT;
  switch (key.type) {
    case TERMKEY_TYPE_UNICODE:
      if (auto code = CharacterCode(key.code.codepoint, modifiers)) out.push_back(*code);
      return;
    case TERMKEY_TYPE_FUNCTION:
      if (auto codes = FunctionKeyCodes(key.code.number)) out.push_back(Pick(*codes, modifiers));
      return;
    case TERMKEY_TYPE_KEYSYM:
      break;
    default:  // mouse, reports, DCS, OSC, CSI sequences nobody knows
      return;
  }
  switch (key.code.sym) {
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL:
      if (!alt) out.push_back(8);
      return;
    case TERMKEY_SYM_TAB:
      // The Linux console sends Esc Tab for Shift+Tab.
      if (modifiers & (TERMKEY_KEYMOD_SHIFT | TERMKEY_KEYMOD_ALT)) {
        out.push_back(-15);
      } else if (!(modifiers & TERMKEY_KEYMOD_CTRL)) {
        out.push_back(9);
      }
      return;
    case TERMKEY_SYM_ENTER:
    case TERMKEY_SYM_KPENTER:
      if (!alt) out.push_back(modifiers & TERMKEY_KEYMOD_CTRL ? 10 : 13);
      return;
    case TERMKEY_SYM_ESCAPE:
      // Esc pressed twice within the wait arrives as Alt+Esc.
      out.push_back(kEsc);
      if (alt) out.push_back(kEsc);
      return;
    default:
      if (auto codes = CursorKeyCodes(key.code.sym)) out.push_back(Pick(*codes, modifiers));
      return;
  }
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
// and indexes with that too.
constexpr int kMostCsiParameters = 8;
constexpr long kLargestCsiNumber = 0x10FFFF;

bool KeyShapedCsi(std::string_view parameters, char final_byte) {
  if (!parameters.empty() && parameters[0] >= '<' && parameters[0] <= '?') parameters.remove_prefix(1);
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

struct Utf8Character {
  enum { kComplete, kInvalid, kIncomplete } status;
  char32_t code_point = 0;
  size_t length = 0;  // bytes the character (or the invalid part) takes
};

// The UTF-8 character at the front of `bytes` (which starts with a byte 80h-FFh).
Utf8Character DecodeUtf8(std::string_view bytes) {
  auto lead = static_cast<unsigned char>(bytes[0]);
  size_t length;
  char32_t code_point;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07;
  } else {
    return {Utf8Character::kInvalid, 0, 1};
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {Utf8Character::kIncomplete, 0, i};
    auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return {Utf8Character::kInvalid, 0, i};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kShortest[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return {Utf8Character::kInvalid, 0, length};
  }
  return {Utf8Character::kComplete, code_point, length};
}

}  // namespace

KeyDecoder::KeyDecoder() : termkey_(NewLibrary()) {}

KeyDecoder::~KeyDecoder() { termkey_destroy(termkey_); }

void KeyDecoder::Feed(std::string_view bytes) {
  unfed_.append(bytes);
  Decode(false);
}

std::optional<int> KeyDecoder::Next() {
  if (keys_.empty()) return std::nullopt;
  int key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::Flush() { Decode(true); }

void KeyDecoder::Clear() {
  if (!held_.empty()) ResetLibrary();
  unfed_.clear();
  keys_.clear();
  incomplete_ = false;
}

size_t KeyDecoder::HeldByLibrary() const {
  return termkey_get_buffer_size(termkey_) - termkey_get_buffer_remaining(termkey_);
}

void KeyDecoder::ResetLibrary() {
  termkey_destroy(termkey_);
  termkey_ = nullptr;
  termkey_ = NewLibrary();
  held_.clear();
}

bool KeyDecoder::TakeKey(bool force) {
  if (held_.empty()) return false;
  TermKeyKey key{};
  TermKeyResult result = termkey_getkey(termkey_, &key);
  if (result != TERMKEY_RES_KEY) {
    if (!force) return false;
    result = termkey_getkey_force(termkey_, &key);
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
  if (type >= TERMKEY_TYPE_UNKNOWN_CSI && type <= TERMKEY_TYPE_OSC) MapKey(key, keys_);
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
size_t KeyDecoder::Screen(size_t& run, bool ended) {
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
size_t KeyDecoder::Fitting(size_t ready) const {
  size_t half = termkey_get_buffer_size(termkey_) / 2;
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

void KeyDecoder::Decode(bool flush) {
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
      size_t taken = termkey_push_bytes(termkey_, unfed_.data(), fits);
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
    bool alt = held_ == "\x1b";
    if (alt) {
      ResetLibrary();  // Alt with a non-ASCII character has no PC code
    } else if (!held_.empty()) {
      TakeKey(true);
      continue;
    }
    if (character.status == Utf8Character::kComplete && !alt) {
      if (auto code = CharacterCode(static_cast<long>(character.code_point), 0)) keys_.push_back(*code);
    }
    unfed_.erase(0, character.length);
  }
}

std::vector<int> DecodeKeys(std::string_view bytes) {
  KeyDecoder decoder;
  decoder.Feed(bytes);
  decoder.Flush();
  std::vector<int> keys;
  while (auto key = decoder.Next()) keys.push_back(*key);
  return keys;
}

}  // namespace dorv::platform
