// What the field editor keeps between calls so that a later call can resume the
// same field.
#pragma once

#include <cstdint>

#include "platform/text_screen.h"

namespace dorv::console {

struct FieldEditState {
  uint8_t edit_attribute = 0;
  bool upper_case = false;
  int first_column = 0;  // 1-based screen columns of the field's first and last cell
  int last_column = 0;
  int row = 0;
  bool insert_mode = false;
  int field_length = 0;  // 0 while no field has been set up
  int cursor_row_at_exit = 0;
  int cursor_column_at_exit = 0;
  platform::CursorShape saved_shape = platform::CursorShape::kUnderline;
};

}  // namespace dorv::console
