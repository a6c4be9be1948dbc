// The screen the programs draw on: a TextScreen kept behind one lock, sent to the
// terminal through a renderer. Changes are flushed before every key wait, at every
// end, and by a timer at least every 50 ms while some are pending. Without a sink
// the screen lives in memory only.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/terminal_renderer.h"
#include "platform/text_screen.h"

namespace dorv::platform {

class TerminalSink {
 public:
  virtual ~TerminalSink() = default;
  virtual void Send(std::string_view bytes) = 0;
};

// The display's lock. The programs take it for every cell they paint, millions of
// times in a long listing, and the flush thread only briefly: free, it costs two
// atomic operations; taken, the waiter sleeps until it is let go.
class ScreenLock {
 public:
  void lock() {
    if (!locked_.exchange(true)) return;
    waiters_.fetch_add(1);
    while (locked_.exchange(true)) locked_.wait(true);
    waiters_.fetch_sub(1);
  }
  void unlock() {
    // Both in one total order with the waiter's count and its exchange, so a waiter
    // either sees the lock free or is counted here and woken.
    locked_.store(false);
    if (waiters_.load() != 0) locked_.notify_all();
  }

 private:
  std::atomic<bool> locked_{false};
  std::atomic<int> waiters_{0};
};

// One row's cells kept back by Display::DeferRow: text in one attribute from
// column, with spans in attributes of their own over it, and perhaps the cursor
// placed after it. Painted as PutCells would have painted its cells.
struct DeferredRow {
  struct Span {
    uint8_t first = 0;  // offset into text
    uint8_t length = 0;
    uint8_t attribute = 0;
  };
  int16_t row = 1;
  int16_t column = 1;
  uint8_t length = 0;  // of text, at most 80 - column + 1
  uint8_t attribute = 7;
  uint8_t spans = 0;  // of span in use
  bool place_cursor = false;
  int16_t cursor_row = 1;
  int16_t cursor_column = 1;
  std::array<Span, 2> span;
  std::array<char, TextScreen::kColumns> text;
};

class Display {
 public:
  // Does not take ownership of the sink, which must outlive the display.
  explicit Display(TerminalSink* sink = nullptr, RenderOptions options = {});
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  void Put(int row, int column, std::string_view bytes, std::optional<uint8_t> attribute);
  // A row painted only once the screen is next read, changed or flushed: for a
  // writer that paints many more rows than anyone will see. The caller fills the
  // row DeferRow gives and then commits it. Rows are painted in the order
  // committed, before anything else touches the screen; those that a Clear
  // would blank are dropped. Only the thread that writes the screen may defer.
  DeferredRow& DeferRow() {
    const size_t committed = deferred_committed_.load(std::memory_order_relaxed);
    if (committed - deferred_painted_.load(std::memory_order_acquire) >= kDeferredRows) PaintToMakeRoom();
    return deferred_[committed % kDeferredRows];
  }
  void CommitDeferredRow() {
    deferred_committed_.store(deferred_committed_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  void PutCells(int row, int column, std::span<const Cell> cells);
  void Clear(int first_row, int last_row, uint8_t attribute);
  void ScrollUp(int first_row, int last_row, uint8_t attribute);
  // Every placing of the cursor ends a pending wrap, unless it leaves one: plain
  // text that filled column 80 leaves the cursor there with the wrap still to
  // come, as terminals do, so that a line end right after moves down only once.
  void SetCursor(int row, int column, bool wrap_pending = false);
  std::pair<int, int> Cursor() const;
  bool WrapPending() const;
  void SetCursorShape(CursorShape shape);
  CursorShape GetCursorShape() const;
  Cell CellAt(int row, int column) const;
  TextScreen Snapshot() const;

  // The next flush clears the whole visible terminal before it paints.
  void ClearTerminalOnNextFlush();
  // The terminal's size changed: the next flush repaints every cell.
  void RepaintAll();

  void Bell();
  void Flush();
  // The bytes that restore the terminal's colours, cursor and its shape.
  std::string RestoreSequence() const;

  void StartPeriodicFlush(std::chrono::milliseconds period = std::chrono::milliseconds(50));
  void StopPeriodicFlush();

  bool has_terminal() const { return sink_ != nullptr; }

 private:
  void FlushLocked();
  // Nobody looked for a whole ring of rows: paints them to make room.
  void PaintToMakeRoom();
  // Paints the committed rows; those on rows first..last are dropped instead.
  // Const: committed rows already count as the screen's, painted or not.
  void PaintDeferred(int clear_first = 1, int clear_last = 0) const;
  // Blanks the rows a Clear left marked, those of first..last or all of them.
  void BlankMarkedRows(int first, int last) const;
  void BlankMarkedRows() const { BlankMarkedRows(1, TextScreen::kRows); }

  TerminalSink* sink_;
  mutable ScreenLock mutex_;
  mutable TextScreen screen_;
  mutable bool wrap_pending_ = false;
  TerminalRenderer renderer_;
  mutable bool dirty_ = true;
  // Rows a Clear blanked but whose cells are not yet written, each with its
  // attribute: a listing clears the screen every page, and most of its rows are
  // written over before anyone looks.
  mutable uint32_t marked_rows_ = 0;  // bit r for row r
  mutable std::array<uint8_t, TextScreen::kRows + 1> marked_attribute_{};

  // A ring the writer fills without the lock and PaintDeferred empties under it:
  // a row's slot is written before its count is published, and reused only once
  // the count painted has passed it.
  static constexpr size_t kDeferredRows = 64;
  std::array<DeferredRow, kDeferredRows> deferred_{};
  std::atomic<size_t> deferred_committed_{0};
  mutable std::atomic<size_t> deferred_painted_{0};

  std::thread flusher_;
  std::condition_variable_any wake_;
  bool stopping_ = false;
};

}  // namespace dorv::platform
