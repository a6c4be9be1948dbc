#include "platform/terminal_renderer.h"

#include "platform/code_page_437.h"

namespace dorv::platform {
namespace {

// PC colour order is blue-green-red in bits 0-2; ANSI is red-green-blue.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string CursorTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

const char* ShapeSequence(CursorShape shape) {
  // Steady block for insert, steady underline for overwrite.
  return shape == CursorShape::kBlock ? "\x1b[2 q" : "\x1b[4 q";
}

}  // namespace

// Without colour, a cell on a background other than black is shown in reverse
// video, as a monochrome adapter showed such attributes.
static bool ReverseWithoutColour(uint8_t attribute) { return (attribute & 0x70) != 0; }

std::string AttributeSgr(uint8_t attribute, const RenderOptions& options) {
  if (!options.color) return ReverseWithoutColour(attribute) ? "\x1b[0;7m" : "\x1b[0m";
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  std::string sgr = "\x1b[0;";
  sgr += std::to_string(foreground < 8 ? 30 + kPcToAnsi[foreground] : 90 + kPcToAnsi[foreground - 8]);
  sgr += ';';
  sgr += std::to_string(40 + kPcToAnsi[background]);
  if (attribute & 0x80) sgr += ";5";
  sgr += 'm';
  return sgr;
}

void TerminalRenderer::Invalidate(bool clear_terminal) {
  sent_.reset();
  // The shape too may have been put back meanwhile (a stop restores the terminal).
  sent_shape_ = CursorShape::kUnderline;
  clear_terminal_ = clear_terminal_ || clear_terminal;
}

std::string TerminalRenderer::Render(const TextScreen& now) {
  std::string out;
  if (clear_terminal_) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    clear_terminal_ = false;
  }
  int at_row = 0, at_column = 0;  // where the terminal cursor is; 0: unknown
  int sgr_attribute = -1;
  bool any_cell = false;
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      const Cell& cell = now.At(row, column);
      if (sent_ && sent_->At(row, column) == cell) continue;
      if (!any_cell) {
        out += "\x1b[?25l";  // hide the cursor while painting
        any_cell = true;
      }
      if (at_row != row || at_column != column) out += CursorTo(row, column);
      int attribute = options_.color ? cell.attribute : ReverseWithoutColour(cell.attribute);
      if (attribute != sgr_attribute) {
        out += AttributeSgr(cell.attribute, options_);
        sgr_attribute = attribute;
      }
      AppendUtf8(out, Cp437ToUnicode(cell.character));
      at_row = row;
      // After the last column the terminal waits to wrap: its position is unknown.
      at_column = column < TextScreen::kColumns ? column + 1 : 0;
    }
  }
  if (any_cell) out += "\x1b[?25h";
  if (now.cursor_shape != sent_shape_) {
    out += ShapeSequence(now.cursor_shape);
    sent_shape_ = now.cursor_shape;
    shape_changed_ = true;
  }
  bool cursor_moved = !sent_ || sent_->cursor_row != now.cursor_row ||
                      sent_->cursor_column != now.cursor_column;
  if (any_cell || cursor_moved) out += CursorTo(now.cursor_row, now.cursor_column);
  sent_ = now;
  return out;
}

std::string TerminalRenderer::RestoreSequence(const TextScreen& now) const {
  std::string out = "\x1b[0m";
  if (shape_changed_ || now.cursor_shape != CursorShape::kUnderline) out += "\x1b[0 q";
  out += "\x1b[?25h";
  out += CursorTo(now.cursor_row, now.cursor_column);
  return out;
}

}  // namespace dorv::platform
