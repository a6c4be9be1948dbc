// The screen the programs draw on: a TextScreen kept behind one lock, sent to the
// terminal through a renderer. Changes are flushed before every key wait, at every
// end, and by a timer at least every 50 ms while some are pending. Without a sink
// the screen lives in memory only.
#pragma once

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

class Display {
 public:
  // Does not take ownership of the sink, which must outlive the display.
  explicit Display(TerminalSink* sink = nullptr, RenderOptions options = {});
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  void Put(int row, int column, std::string_view bytes, std::optional<uint8_t> attribute);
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

  TerminalSink* sink_;
  mutable ScreenLock mutex_;
  TextScreen screen_;
  bool wrap_pending_ = false;
  TerminalRenderer renderer_;
  bool dirty_ = true;

  std::thread flusher_;
  std::condition_variable_any wake_;
  bool stopping_ = false;
};

}  // namespace dorv::platform
