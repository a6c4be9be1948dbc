#include "console/keyboard.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "console/console.h"
#include "console/video_setup.h"
#include "platform/ascii.h"
#include "platform/display.h"
#include "platform/key_codes.h"
#include "platform/key_input.h"
#include "platform/text_screen.h"

namespace dorv::console {
namespace {

using platform::Cell;
using platform::CursorShape;
using platform::TextScreen;

using namespace platform::keys;

uint8_t LowByte(int16_t value) { return static_cast<uint8_t>(value & 0xFF); }

using platform::AsciiUpper;

bool NumericCharacter(int c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'E' || c == 'e';
}

// Cells from (row, column) to the end of the screen; 0 when it starts off it.
int CellsFrom(int row, int column) {
  if (row < 1 || row > TextScreen::kRows || column < 1 || column > TextScreen::kColumns) return 0;
  return TextScreen::kCells - ((row - 1) * TextScreen::kColumns + (column - 1));
}

// The field's cells on the screen, addressed by their index in the field; a field
// runs on into the next row as screen text does. The screen holds the text being
// edited, so every edit is a read and write of cells.
class Field {
 public:
  Field(platform::Display& display, const FieldEditState& state) : display_(display), state_(state) {}

  int last() const { return state_.field_length - 1; }

  Cell Get(int i) const {
    auto [row, column] = Place(i);
    return display_.CellAt(row, column);
  }
  void Set(int i, Cell cell) { Put(i, cell.character, cell.attribute); }
  void SetCharacter(int i, uint8_t character) { Put(i, character, std::nullopt); }

  void Paint(uint8_t attribute) {
    for (int i = 0; i <= last(); ++i) Put(i, Get(i).character, attribute);
  }

  // The text cut or blank-padded to the field's width.
  void Draw(std::string_view text, bool upper, uint8_t attribute) {
    for (int i = 0; i <= last(); ++i) {
      uint8_t c = static_cast<size_t>(i) < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
      Put(i, upper ? AsciiUpper(c) : c, attribute);
    }
  }

  void Delete(int at) {
    for (int i = at; i < last(); ++i) Set(i, Get(i + 1));
    SetCharacter(last(), ' ');
  }

  // Shifts the cells from `at` one to the right; the last cell's content is lost.
  void OpenGap(int at) {
    for (int i = last(); i > at; --i) Set(i, Get(i - 1));
  }

  // Up to the last cell that is not a blank (only 32 counts as one).
  int TextLength() const {
    for (int i = last(); i >= 0; --i) {
      if (Get(i).character != ' ') return i + 1;
    }
    return 0;
  }

  std::string Characters() const {
    std::string text;
    for (int i = 0; i <= last(); ++i) text += static_cast<char>(Get(i).character);
    return text;
  }

  void PlaceCursor(int i) {
    auto [row, column] = Place(i);
    display_.SetCursor(row, column);
  }

 private:
  std::pair<int, int> Place(int i) const {
    int index = (state_.row - 1) * TextScreen::kColumns + (state_.first_column - 1) + i;
    return {index / TextScreen::kColumns + 1, index % TextScreen::kColumns + 1};
  }

  void Put(int i, uint8_t character, std::optional<uint8_t> attribute) {
    auto [row, column] = Place(i);
    char byte = static_cast<char>(character);
    display_.Put(row, column, std::string_view(&byte, 1), attribute);
  }

  platform::Display& display_;
  const FieldEditState& state_;
};

// The terminal has two cursor shapes; on every adapter class insert is the tall
// one and overwrite the low one.
CursorShape ShapeFor(bool insert_mode) { return insert_mode ? CursorShape::kBlock : CursorShape::kUnderline; }

}  // namespace

int16_t WaitKey(Console& console) {
  if (console.screen_not_shown()) return static_cast<int16_t>(KeyTypedMeanwhile(console));
  console.keyboard().DiscardPending();
  ShowPendingOutput(console);
  return static_cast<int16_t>(console.keyboard().ReadKey(-1).value_or(kEsc));
}

void NumLockOn(Console&) {}

void FieldEdit(Console& console, std::string& text, int16_t& length, int16_t& code, int16_t numeric,
               int16_t upper, int16_t exit_attribute, int16_t edit_attribute, int16_t row, int16_t column) {
  platform::Display& display = console.display();
  FieldEditState& state = console.field_edit;
  // Alt+R brings this back; the argument itself is only written at the end.
  const std::string passed_in = text;
  uint8_t mode = LowByte(code);
  int position = 0;

  if ((mode == 1 || mode == 2) && state.field_length > 0) {
    Field(display, state).Paint(LowByte(edit_attribute));
    int wanted = mode == 1 ? state.cursor_at_exit : column - state.first_column;
    position = std::clamp(wanted, 0, state.field_length - 1);
  } else {
    DetectVideo(console.video);
    CursorShape found = display.GetCursorShape();
    int room = CellsFrom(row, column);
    if (text.empty() || room == 0) {
      // Nothing is set up, so a later resume still finds the last real field.
      display.SetCursorShape(found);
      return;
    }
    FieldEditState fresh;
    fresh.saved_shape = found;
    fresh.insert_mode = found == CursorShape::kBlock;
    fresh.row = row;
    fresh.first_column = column;
    fresh.upper_case = LowByte(upper) == 1;
    fresh.edit_attribute = LowByte(edit_attribute);
    fresh.field_length = static_cast<int>(std::min(text.size(), static_cast<size_t>(room)));
    state = fresh;
    Field(display, state).Draw(text, state.upper_case, state.edit_attribute);
  }

  Field field(display, state);
  int exit_code = 0;
  for (;;) {
    display.SetCursorShape(ShapeFor(state.insert_mode));
    field.PlaceCursor(position);
    ShowPendingOutput(console);
    int key = console.keyboard().ReadKey(-1).value_or(kEsc);

    if (key == kBackspace) {
      if (position == 0) {
        exit_code = key;
        break;
      }
      field.Delete(--position);
    } else if (key == kLeft) {
      if (position == 0) {
        exit_code = key;
        break;
      }
      --position;
    } else if (key == kRight) {
      if (position == field.last()) {
        exit_code = key;
        break;
      }
      ++position;
    } else if (key == kHome) {
      position = 0;
    } else if (key == kEnd) {
      position = std::min(field.TextLength(), field.last());
    } else if (key == kDel) {
      field.Delete(position);
    } else if (key == kIns) {
      state.insert_mode = !state.insert_mode;
    } else if (key == kAltC) {
      field.Draw("", false, state.edit_attribute);
      position = 0;
    } else if (key == kAltR) {
      field.Draw(passed_in, state.upper_case, state.edit_attribute);
    } else if (key < 32 || key > 255) {
      exit_code = key;
      break;
    } else {
      if (LowByte(numeric) == 1 && !NumericCharacter(key)) continue;
      if (state.insert_mode) field.OpenGap(position);
      uint8_t character = static_cast<uint8_t>(key);
      if (state.upper_case) character = AsciiUpper(character);
      field.SetCharacter(position, character);
      if (position == field.last()) {
        exit_code = character;
        break;
      }
      ++position;
    }
  }

  state.cursor_at_exit = position;
  code = static_cast<int16_t>(exit_code);
  length = static_cast<int16_t>(field.TextLength());
  text = field.Characters();
  field.Paint(LowByte(exit_attribute));
  display.SetCursorShape(state.saved_shape);
}

}  // namespace dorv::console
