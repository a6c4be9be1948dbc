// Turns the text screen into terminal output: the 80x25 cells in the terminal's
// top-left corner, each byte as its code page 437 glyph in UTF-8, the sixteen PC
// colours as explicit ANSI colours. Only cells that differ from what was last sent
// are sent again.
#pragma once

#include <optional>
#include <string>

#include "platform/text_screen.h"

namespace dorv::platform {

struct RenderOptions {
  // false (NO_COLOR): no colour is sent, and a cell whose background is not black
  // is shown in reverse video.
  bool color = true;
};

// The SGR sequence that selects a PC attribute byte.
std::string AttributeSgr(uint8_t attribute, const RenderOptions& options);

class TerminalRenderer {
 public:
  explicit TerminalRenderer(RenderOptions options = {}) : options_(options) {}

  // Bytes that bring the terminal from what was sent to `now`; afterwards `now`
  // counts as sent. The cursor ends where the screen's cursor is.
  std::string Render(const TextScreen& now);

  // The terminal's content is unknown (first paint, size change, a continue after
  // a stop): the next Render paints every cell and a cursor shape other than the
  // one found at start, after clearing the whole visible terminal when asked.
  void Invalidate(bool clear_terminal);

  // Bytes that leave the terminal as a shell expects it: default colours, the cursor
  // at the screen's cursor, the cursor shape the program found.
  std::string RestoreSequence(const TextScreen& now) const;

 private:
  RenderOptions options_;
  std::optional<TextScreen> sent_;
  bool clear_terminal_ = false;
  CursorShape sent_shape_ = CursorShape::kUnderline;
  bool shape_changed_ = false;
};

}  // namespace dorv::platform
