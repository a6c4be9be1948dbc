// What the field editor keeps between calls so that a later call can resume the
// same field: where it is, how it was set up, and where editing stopped.
#pragma once

#include <cstdint>

#include "platform/text_screen.h"

namespace dorv::console {

struct FieldEditState {
  // Of the fresh start; Alt+C and Alt+R paint and fold with these on resume too.
  uint8_t edit_attribute = 0;
  bool upper_case = false;
  int row = 0;           // 1-based screen position of the field's first cell
  int first_column = 0;
  int field_length = 0;  // cells; 0 while no field has been set up
  bool insert_mode = false;
  int cursor_at_exit = 0;  // the cell (0-based within the field) where the last call ended
  platform::CursorShape saved_shape = platform::CursorShape::kUnderline;
};

}  // namespace dorv::console
