/*
 * Keeps a text screen under one mutex and sends its changes to a terminal, on request or from a
 * periodic thread. Two kinds of work can wait before reaching screen_: rows queued in deferred_,
 * and cleared rows that are only marked. Calls that use the screen take the mutex, paint the
 * queue, and then blank the marks that matter to them, so the work takes effect in the order it
 * was asked for. FlushLocked settles both, renders and sends.
 */
#include "platform/display.h"

#include <algorithm>

#include "platform/signals.h"

namespace dorv::platform {

Display::Display(TerminalSink* sink, RenderOptions options) : sink_(sink), renderer_(options) {
  renderer_.Invalidate(false);
}

// The flush thread uses the members, so it is joined before they are destroyed.
Display::~Display() { StopPeriodicFlush(); }

void Display::Put(int row, int column, std::string_view bytes, std::optional<uint8_t> attribute) {
  std::lock_guard lock(mutex_);
  PaintDeferred();
  if (marked_rows_ != 0 && !bytes.empty()) {
    // The rows the bytes reach, wrapping; past the last row they are dropped. A
    // row they fill with an attribute needs no blanks first.
    const long from = static_cast<long>(row - 1) * TextScreen::kColumns + (column - 1);
    // Cells count from 0. With 80 columns, four bytes at row 2, column 79 run from 158 to 161 and
    // so reach rows 2 and 3.
    const long first = std::max(from, 0L);
    const long last = std::min(from + static_cast<long>(bytes.size()) - 1, static_cast<long>(TextScreen::kCells - 1));
    for (long r = first / TextScreen::kColumns; r <= last / TextScreen::kColumns; ++r) {
      const int shown_row = static_cast<int>(r) + 1;
      if (!(marked_rows_ & (uint32_t{1} << shown_row))) continue;
      if (!attribute) {
        BlankMarkedRows(shown_row, shown_row);
        continue;
      }
      // Only the cells the bytes leave are blanked.
      const long row_start = r * TextScreen::kColumns, row_end = row_start + TextScreen::kColumns - 1;
      const uint8_t blank = marked_attribute_[static_cast<size_t>(shown_row)];
      // In that example row 2 gets blanks in cells 80 to 157 and row 3 in 162 to 239.
      for (long i = row_start; i < first; ++i) screen_.AtIndex(static_cast<int>(i)) = Cell{' ', blank};
      for (long i = last + 1; i <= row_end; ++i) screen_.AtIndex(static_cast<int>(i)) = Cell{' ', blank};
      // Were the mark left, a later blanking would wipe the bytes put below.
      marked_rows_ &= ~(uint32_t{1} << shown_row);
    }
  }
  screen_.Put(row, column, bytes, attribute);
  dirty_ = true;
}

void Display::PutCells(int row, int column, std::span<const Cell> cells) {
  std::lock_guard lock(mutex_);
  PaintDeferred();
  BlankMarkedRows();
  screen_.PutCells(row, column, cells);
  dirty_ = true;
}

// Only marks the rows, so a clear followed by a full redraw need not write the cells twice. Queued
// rows inside the range are not painted, as the clear would cover them, but their cursor placement
// still counts. Clearing a marked row again replaces its attribute.
void Display::Clear(int first_row, int last_row, uint8_t attribute) {
  std::lock_guard lock(mutex_);
  PaintDeferred(first_row, last_row);
  const int first = std::max(first_row, 1), last = std::min(last_row, TextScreen::kRows);
  for (int row = first; row <= last; ++row) {
    marked_rows_ |= uint32_t{1} << row;
    marked_attribute_[static_cast<size_t>(row)] = attribute;
  }
  dirty_ = true;
}

void Display::ScrollUp(int first_row, int last_row, uint8_t attribute) {
  std::lock_guard lock(mutex_);
  PaintDeferred();
  // Marks go by row number and would not move with the cells, so they become real blanks before
  // the scroll.
  BlankMarkedRows();
  screen_.ScrollUp(first_row, last_row, attribute);
  dirty_ = true;
}

void Display::SetCursor(int row, int column, bool wrap_pending) {
  std::lock_guard lock(mutex_);
  // A placement still in the queue is older than this one and would override it if painted later.
  PaintDeferred();
  screen_.cursor_row = row;
  screen_.cursor_column = column;
  wrap_pending_ = wrap_pending;
  dirty_ = true;
}

bool Display::WrapPending() const {
  std::lock_guard lock(mutex_);
  // A queued row may place the cursor, which ends a pending wrap, so even this read settles the
  // queue.
  PaintDeferred();
  return wrap_pending_;
}

std::pair<int, int> Display::Cursor() const {
  std::lock_guard lock(mutex_);
  PaintDeferred();
  return {screen_.cursor_row, screen_.cursor_column};
}

void Display::SetCursorShape(CursorShape shape) {
  std::lock_guard lock(mutex_);
  PaintDeferred();
  screen_.cursor_shape = shape;
  dirty_ = true;
}

CursorShape Display::GetCursorShape() const {
  std::lock_guard lock(mutex_);
  PaintDeferred();
  return screen_.cursor_shape;
}

Cell Display::CellAt(int row, int column) const {
  std::lock_guard lock(mutex_);
  PaintDeferred();
  BlankMarkedRows();
  return screen_.At(row, column);
}

TextScreen Display::Snapshot() const {
  std::lock_guard lock(mutex_);
  PaintDeferred();
  BlankMarkedRows();
  return screen_;
}

void Display::ClearTerminalOnNextFlush() {
  std::lock_guard lock(mutex_);
  PaintDeferred();
  renderer_.Invalidate(true);
  dirty_ = true;
}

void Display::RepaintAll() {
  std::lock_guard lock(mutex_);
  PaintDeferred();
  renderer_.Invalidate(true);
  dirty_ = true;
}

void Display::Bell() {
  std::lock_guard lock(mutex_);
  // The text put so far goes out ahead of the bell.
  FlushLocked();
  if (sink_) sink_->Send("\a");
}

void Display::Flush() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

// The caller holds the mutex.
void Display::FlushLocked() {
  PaintDeferred();
  BlankMarkedRows();
  // A repaint is due even when no cell changed; without dirty_ the next line would return.
  if (TakeRepaintNotice()) renderer_.Invalidate(true), dirty_ = true;
  if (!dirty_ || !sink_) return;
  std::string bytes = renderer_.Render(screen_);
  dirty_ = false;
  // Before the bytes go: a signal during the send must undo what they set.
  SetEmergencyRestoreBytes(renderer_.RestoreSequence(screen_));
  if (!bytes.empty()) sink_->Send(bytes);
}

std::string Display::RestoreSequence() const {
  std::lock_guard lock(mutex_);
  PaintDeferred();
  BlankMarkedRows();
  return renderer_.RestoreSequence(screen_);
}

void Display::PaintToMakeRoom() {
  std::lock_guard lock(mutex_);
  PaintDeferred();
}

// The two counters only move forward, and a row's slot is its count modulo kDeferredRows: painted
// 5 and committed 8 leave rows 5, 6 and 7 to paint. The caller holds the mutex. Rows from
// clear_first to clear_last are passed over.
void Display::PaintDeferred(int clear_first, int clear_last) const {
  const size_t committed = deferred_committed_.load(std::memory_order_acquire);
  size_t painted = deferred_painted_.load(std::memory_order_relaxed);
  if (painted == committed) return;
  for (; painted != committed; ++painted) {
    const DeferredRow& row = deferred_[painted % kDeferredRows];
    // A row that does not fit is skipped whole, since its cells are written through a plain
    // pointer. With 80 columns, column 79 and length 3 end at 81.
    const bool on_screen = row.row >= 1 && row.row <= TextScreen::kRows && row.column >= 1 &&
                           row.column + row.length - 1 <= TextScreen::kColumns;
    if (on_screen && (row.row < clear_first || row.row > clear_last)) {
      // Clear empties the queue before it marks, so a row queued on a marked one is the newer and
      // goes over the blanks.
      if (marked_rows_ & (uint32_t{1} << row.row)) BlankMarkedRows(row.row, row.row);
      Cell* cells = &screen_.At(row.row, row.column);
      FillCells(cells, std::string_view(row.text.data(), row.length), row.attribute);
      for (size_t i = 0; i < row.spans && i < row.span.size(); ++i) {
        const DeferredRow::Span& span = row.span[i];
        // A span is cut at the row's length: from 70 for 20 cells in a row of 80, it colours 70 to
        // 79.
        for (size_t j = span.first; j < row.length && j < size_t{span.first} + span.length; ++j) {
          cells[j].attribute = span.attribute;
        }
      }
    }
    if (row.place_cursor) {
      screen_.cursor_row = row.cursor_row;
      screen_.cursor_column = row.cursor_column;
      wrap_pending_ = false;
    }
  }
  // Stored only after the rows have been read, as this gives their slots back for reuse.
  deferred_painted_.store(committed, std::memory_order_release);
  dirty_ = true;
}

void Display::BlankMarkedRows(int first, int last) const {
  for (int row = std::max(first, 1); row <= std::min(last, TextScreen::kRows); ++row) {
    if (!(marked_rows_ & (uint32_t{1} << row))) continue;
    // A run of marked rows in one attribute at once.
    const uint8_t attribute = marked_attribute_[static_cast<size_t>(row)];
    // With rows 3 and 4 marked in 07h and row 5 in 1Fh, rows 3 to 4 are cleared together, then row
    // 5.
    int end = row;
    while (end < std::min(last, TextScreen::kRows) && (marked_rows_ & (uint32_t{1} << (end + 1))) &&
           marked_attribute_[static_cast<size_t>(end + 1)] == attribute) {
      ++end;
    }
    screen_.Clear(row, end, attribute);
    for (int r = row; r <= end; ++r) marked_rows_ &= ~(uint32_t{1} << r);
    row = end;
  }
}

void Display::StartPeriodicFlush(std::chrono::milliseconds period) {
  // Without a sink there is nothing to send to, and a second call leaves the running thread and
  // its period alone.
  if (!sink_ || flusher_.joinable()) return;
  stopping_ = false;
  flusher_ = std::thread([this, period] {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // The wait releases the mutex, so drawing goes on between flushes. An early wake merely
      // flushes sooner.
      wake_.wait_for(lock, period);
      if (!stopping_) FlushLocked();
    }
  });
}

void Display::StopPeriodicFlush() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the thread cannot miss it between its test and its wait.
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined with the mutex free, because the thread needs it to leave its wait. Changes since the
  // last flush are not sent.
  if (flusher_.joinable()) flusher_.join();
}

}  // namespace dorv::platform
