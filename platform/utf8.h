// UTF-8, the terminal's and the command line's encoding: one decoder, which says
// whether the bytes at hand hold a character yet, and the encoder beside it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorv::platform {

struct Utf8Character {
  enum Status {
    kComplete,    // a well-formed character
    kIncomplete,  // a lead byte and continuation bytes so far; more must follow
    kInvalid,     // no character starts here
  };
  Status status = kInvalid;
  char32_t code_point = 0;  // when complete
  // The bytes the character takes; when incomplete, all of them; when invalid,
  // those to skip: the lead byte alone if it cannot start a character, else up
  // to the first byte that does not continue it, or the whole overlong form,
  // surrogate or code point past 10FFFFh.
  size_t length = 0;
};

// The character at the front of `bytes`. A short form, a surrogate or a code
// point past 10FFFFh is told apart only once its last byte is there: until then
// it is incomplete. No bytes are incomplete too, with length 0.
Utf8Character DecodeUtf8(std::string_view bytes);

// Appends the UTF-8 encoding of a code point.
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace dorv::platform
