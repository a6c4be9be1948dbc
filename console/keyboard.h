// The keyboard services: a key awaited afresh, Num Lock, and the one-line field
// editor that works in place on the screen. Key codes are the ASCII code 1-255, or
// minus the PC scan code of a key without one (F1 -59, Left -75, Alt+C -46).
#pragma once

#include <cstdint>
#include <string>

namespace dorv::console {

class Console;

// Discards what was typed ahead, shows the screen, and waits for a new key. Once
// the keys have run out (standard input ended) the answer is Esc. While the
// screen is not shown it waits for nothing: KeyTypedMeanwhile answers.
int16_t WaitKey(Console& console);

// A terminal has no Num Lock to switch: nothing to do.
void NumLockOn(Console& console);

// Lets the user edit `text` in place at (row, column); the text's length is the
// field's width. `code` in: the start mode (low byte 1 resumes the last field at its
// cursor, 2 at `column`, anything else starts afresh); out: the key that ended the
// editing. On return `text` holds the field's cells, `length` counts up to the last
// non-blank, and the field shows in `exit_attribute`. The low bytes of `numeric`
// and `upper` (1: on) restrict and fold what is typed. A field runs on into the next
// row and ends with the screen. An empty text, or a field that starts off the
// screen, returns at once and leaves code, length and the last field alone.
void FieldEdit(Console& console, std::string& text, int16_t& length, int16_t& code, int16_t numeric,
               int16_t upper, int16_t exit_attribute, int16_t edit_attribute, int16_t row, int16_t column);

}  // namespace dorv::console
