#include "platform/terminal_renderer.h"

#include <gtest/gtest.h>

#include "platform/display.h"

namespace dorv::platform {
namespace {

struct RecordingSink : TerminalSink {
  void Send(std::string_view bytes) override { sent += bytes; }
  std::string sent;
};

TEST(AttributeSgr, PcColoursBecomeExplicitAnsiColours) {
  struct Row {
    uint8_t attribute;
    const char* sgr;
  };
  const Row rows[] = {
      {7, "\x1b[0;37;40m"},     // light grey on black
      {14, "\x1b[0;93;40m"},    // yellow is bright brown: ANSI bright yellow
      {30, "\x1b[0;93;44m"},    // PC blue background is ANSI 4
      {78, "\x1b[0;93;41m"},    // PC red background is ANSI 1
      {0x13, "\x1b[0;36;44m"},  // PC cyan (3) is ANSI cyan (6)
      {0x86, "\x1b[0;33;40;5m"},  // brown with the blink bit
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AttributeSgr(row.attribute, {}), row.sgr) << "attribute " << int(row.attribute);
  }
  // Without colour, a background other than black is reverse video; blink and
  // the foreground are dropped.
  for (const Row& row : {Row{0x4E, "\x1b[0;7m"}, Row{0x1E, "\x1b[0;7m"}, Row{0x70, "\x1b[0;7m"},
                         Row{0x0E, "\x1b[0m"}, Row{0x8F, "\x1b[0m"}}) {
    EXPECT_EQ(AttributeSgr(row.attribute, RenderOptions{false}), row.sgr) << "attribute " << int(row.attribute);
  }
}

TEST(TerminalRenderer, WithoutColourOnlyABackgroundChangeSendsAnAttribute) {
  TerminalRenderer renderer(RenderOptions{false});
  TextScreen screen;
  screen.Put(1, 1, "ab", uint8_t{0x0E});
  screen.Put(1, 3, "cd", uint8_t{0x0A});  // another foreground on black: no change
  screen.Put(1, 5, "ef", uint8_t{0x4E});
  screen.Put(1, 7, "g", uint8_t{0x1A});  // another background: still reverse
  screen.Put(1, 8, "h", uint8_t{0x07});
  const std::string bytes = renderer.Render(screen);
  EXPECT_NE(bytes.find("abcd\x1b[0;7mefg\x1b[0mh"), std::string::npos);
}

TEST(TerminalRenderer, SendsOnlyCellsThatChanged) {
  TerminalRenderer renderer;
  TextScreen screen;
  renderer.Render(screen);
  screen.Put(3, 10, "ab", uint8_t{14});
  std::string bytes = renderer.Render(screen);
  EXPECT_NE(bytes.find("\x1b[3;10H"), std::string::npos);
  EXPECT_NE(bytes.find("ab"), std::string::npos);
  // Two glyphs and nothing else: no other row is touched.
  EXPECT_EQ(bytes.find("\x1b[4;"), std::string::npos);
  EXPECT_EQ(renderer.Render(screen), "");
}

TEST(TerminalRenderer, NoByteOfScreenTextIsAControlCharacter) {
  TerminalRenderer renderer;
  TextScreen screen;
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  screen.Put(1, 1, every_byte, std::nullopt);
  std::string bytes = renderer.Render(screen);
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1b) {
      // An escape sequence: CSI parameters up to its final byte.
      ASSERT_EQ(bytes[i + 1], '[');
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e)) ++i;
      continue;
    }
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "control byte " << int(c) << " at " << i;
  }
}

TEST(Display, FlushesPendingChangesAndRestoresTheCursorShape) {
  RecordingSink sink;
  Display display(&sink);
  display.Put(1, 1, "x", uint8_t{7});
  display.SetCursorShape(CursorShape::kBlock);
  display.Flush();
  EXPECT_NE(sink.sent.find("\x1b[2 q"), std::string::npos);
  EXPECT_NE(display.RestoreSequence().find("\x1b[0 q"), std::string::npos);
  sink.sent.clear();
  display.Flush();
  EXPECT_EQ(sink.sent, "");
}

// Rows a clear has only marked, deferred rows and writes that wrap: the screen
// read back is what a screen written cell by cell at every step holds.
TEST(Display, ClearedRowsReadBackAsWrittenCellByCell) {
  RecordingSink sink;
  Display display(&sink);
  TextScreen expected;
  auto put = [&](int row, int column, std::string_view bytes, uint8_t attribute) {
    display.Put(row, column, bytes, attribute);
    expected.Put(row, column, bytes, attribute);
  };
  auto clear = [&](int first, int last, uint8_t attribute) {
    display.Clear(first, last, attribute);
    expected.Clear(first, last, attribute);
  };
  auto defer = [&](int row, std::string_view text, uint8_t attribute) {
    DeferredRow& cells = display.DeferRow();
    std::copy(text.begin(), text.end(), cells.text.begin());
    cells.row = static_cast<int16_t>(row);
    cells.column = 1;
    cells.length = static_cast<uint8_t>(text.size());
    cells.attribute = attribute;
    cells.spans = 0;
    cells.place_cursor = false;
    display.CommitDeferredRow();
    expected.Put(row, 1, text, attribute);
  };
  put(10, 1, std::string(80, 'x'), 0x07);
  clear(1, 24, 0x17);
  put(1, 1, "title", 0x1E);
  put(0, 1, std::string(90, 'o'), 0x0B);  // from above the screen into row 1
  put(8, 1, std::string(80, 'f'), 0x1F);  // a whole row
  put(2, 75, "wraps into row three", 0x0C);  // over a marked row and the next
  defer(5, "a deferred row", 0x07);
  EXPECT_EQ(display.CellAt(10, 1), (Cell{' ', 0x17}));
  EXPECT_EQ(display.CellAt(3, 20), (Cell{' ', 0x17}));
  clear(4, 24, 0x07);
  defer(6, "another", 0x0E);
  put(24, 79, "end of the screen and past it", 0x0F);
  EXPECT_EQ(display.Snapshot(), expected);
  clear(1, 24, 0x70);
  put(1, 1, std::string(80, 't'), 0x1E);
  defer(3, "after the last clear", 0x07);
  display.ScrollUp(2, 24, 0x07);
  expected.ScrollUp(2, 24, 0x07);
  EXPECT_EQ(display.Snapshot(), expected);
  display.Flush();
  EXPECT_EQ(display.Snapshot(), expected);
}

// The flusher thread writes; the test reads under the sink's own lock.
struct LockedSink : TerminalSink {
  void Send(std::string_view bytes) override {
    std::lock_guard lock(mutex);
    sent += bytes;
  }
  bool Contains(std::string_view text) {
    std::lock_guard lock(mutex);
    return sent.find(text) != std::string::npos;
  }
  std::mutex mutex;
  std::string sent;
};

TEST(Display, TimerFlushesChangesWithoutAnExplicitFlush) {
  LockedSink sink;
  Display display(&sink);
  display.Flush();
  display.StartPeriodicFlush(std::chrono::milliseconds(5));
  display.Put(2, 1, "late", uint8_t{10});
  for (int i = 0; i < 2000 && !sink.Contains("late"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  display.StopPeriodicFlush();
  EXPECT_TRUE(sink.Contains("late"));
}

}  // namespace
}  // namespace dorv::platform
