// The field editor in a real terminal: keys as xterm sends them, the cursor and
// its shape as the terminal shows them, and the field left in its exit colour.
#include <gtest/gtest.h>

#include "tests/e2e/pty_session.h"

namespace dorv::e2e {
namespace {

constexpr int kAnyShape = 0;
constexpr int kBlock = 1;
constexpr int kUnderline = 2;

PtyOptions Probe(std::string label) {
  PtyOptions options;
  options.executable = FIELD_EDIT_PROBE;
  options.arguments = {std::move(label)};
  return options;
}

TEST(FieldEditInATerminal, EditsTheLabelFieldAndResumesIt) {
  PtySession probe(Probe("DISK-01"));
  ASSERT_TRUE(probe.WaitForText("DISK-01"));
  auto cursor_at = [&](int column, int shape) {
    return probe.WaitUntil([&] {
      return probe.CursorRow() == 3 && probe.CursorColumn() == column &&
             (shape == kAnyShape || probe.CursorShape() == shape);
    });
  };
  // The terminal's own shape stands for overwrite, the mode the editor starts in.
  ASSERT_TRUE(cursor_at(36, kAnyShape));
  EXPECT_EQ(probe.CellAt(3, 36).PcAttribute(), 30);

  probe.Send("\x1b[F");  // End
  ASSERT_TRUE(cursor_at(43, kAnyShape));
  probe.Send("\x1b[2~");  // Ins
  ASSERT_TRUE(cursor_at(43, kBlock));
  probe.Send("\x1b[H" "AB");  // Home, then inserted
  ASSERT_TRUE(probe.WaitForText("ABDISK-01"));
  probe.Send("\x01");  // Ctrl+A ends the pass; the next resumes at the cursor
  ASSERT_TRUE(probe.WaitForText("Passes 1"));
  ASSERT_TRUE(cursor_at(38, kBlock));
  probe.Send("\x1b" "c");  // Alt+C blanks the field
  ASSERT_TRUE(cursor_at(36, kBlock));
  probe.Send("\x1bOH\x1b[2~");  // Home (application mode), Ins: overwrite again
  ASSERT_TRUE(cursor_at(36, kUnderline));
  probe.Send("\xc3\xa9t\xc3\xa9\x7f\r");  // UTF-8 folded to code page 437; Backspace; Enter

  ExitStatus status = probe.WaitForExit();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  auto starts_with = [&](int row, std::string_view text) { return probe.RowText(row).substr(0, text.size()) == text; };
  EXPECT_TRUE(starts_with(3, "Volume ID of Disk in Drive X: is:  \xc3\xa9t         ")) << probe.Picture();
  EXPECT_TRUE(starts_with(4, "Passes 2 ")) << probe.Picture();
  EXPECT_TRUE(starts_with(5, "Code 13 Length 2 Text [\xc3\xa9t         ] ")) << probe.Picture();
  for (int column = 36; column <= 46; ++column) EXPECT_EQ(probe.CellAt(3, column).PcAttribute(), 14) << column;
  EXPECT_EQ(probe.CursorRow(), 6);
  EXPECT_EQ(probe.CursorColumn(), 1);
}

TEST(FieldEditInATerminal, ALoneEscEndsTheEditing) {
  PtySession probe(Probe("OLD"));
  ASSERT_TRUE(probe.WaitForText("OLD"));
  probe.Send("x\x1b");
  ASSERT_TRUE(probe.WaitForText("Code 27 Length 3 Text [xLD        ]"));
  EXPECT_EQ(probe.WaitForExit().code, 0);
}

}  // namespace
}  // namespace dorv::e2e
