#include "platform/key_decoder.h"

#include "platform/code_page_437.h"
#include "platform/key_codes.h"
#include "platform/termkey_guard.h"

namespace dorv::platform {
namespace {

using keys::kBackspace;
using keys::kEnter;
using keys::kEsc;
using keys::kShiftTab;
using keys::kTab;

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
      if (!alt) out.push_back(kBackspace);
      return;
    case TERMKEY_SYM_TAB:
      // The Linux console sends Esc Tab for Shift+Tab.
      if (modifiers & (TERMKEY_KEYMOD_SHIFT | TERMKEY_KEYMOD_ALT)) {
        out.push_back(kShiftTab);
      } else if (!(modifiers & TERMKEY_KEYMOD_CTRL)) {
        out.push_back(kTab);
      }
      return;
    case TERMKEY_SYM_ENTER:
    case TERMKEY_SYM_KPENTER:
      if (!alt) out.push_back(modifiers & TERMKEY_KEYMOD_CTRL ? 10 : kEnter);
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

}  // namespace

// The library is set up at the first byte: a run that never reads a key (output
// redirected, no wait) does not load its terminal description.
KeyDecoder::KeyDecoder() = default;

KeyDecoder::~KeyDecoder() = default;

void KeyDecoder::Feed(std::string_view bytes) {
  if (!guard_) guard_ = std::make_unique<TermKeyGuard>();
  guard_->Feed(bytes);
  TakeKeys();
}

std::optional<int> KeyDecoder::Next() {
  if (keys_.empty()) return std::nullopt;
  int key = keys_.front();
  keys_.pop_front();
  return key;
}

bool KeyDecoder::incomplete() const { return guard_ && guard_->incomplete(); }

void KeyDecoder::Flush() {
  if (!guard_) return;
  guard_->Flush();
  TakeKeys();
}

void KeyDecoder::Clear() {
  if (guard_) guard_->Clear();
  keys_.clear();
}

void KeyDecoder::TakeKeys() {
  while (auto key = guard_->Next()) MapKey(*key, keys_);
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
