// Standard output as the programs write their plain lines to it when it is
// redirected. Errors are thrown: OutputClosed when the reader has gone away,
// OutputFailed for any other write error.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dorv::platform {

struct OutputClosed : std::runtime_error {
  OutputClosed() : std::runtime_error("standard output was closed") {}
};

struct OutputFailed : std::runtime_error {
  explicit OutputFailed(int error_number);
  int error_number;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void Write(std::string_view bytes) = 0;
  virtual void Flush() = 0;
  // True when taking `more` bytes would first write to the file, a write that
  // may wait as long as a full pipe does. A regular file's write does not wait on
  // a reader.
  virtual bool WritesOn(size_t /*more*/) const { return false; }
};

// A file descriptor behind a fixed buffer; nothing is lost on a short write.
//
// An end signal may arrive at any point, on any thread, and must still get the
// pending bytes out. So the buffer never moves, its filled and written lengths are
// lock-free atomics (the main thread appends past `committed_` before publishing
// it), and whoever writes takes the `claimed_` flag first: a handler that finds
// Flush inside a write leaves the end to Flush, which checks for a deferred end
// signal before and after every write(2).
class FileDescriptorOutput : public OutputStream {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  explicit FileDescriptorOutput(int fd);
  ~FileDescriptorOutput() override;
  FileDescriptorOutput(const FileDescriptorOutput&) = delete;
  FileDescriptorOutput& operator=(const FileDescriptorOutput&) = delete;

  void Write(std::string_view bytes) override;
  void Flush() override;
  bool WritesOn(size_t more) const override { return may_wait_ && committed_.load() + more > kBufferSize; }

  // Async-signal-safe, for a process that is ending: writes what is pending
  // without ever waiting on a full pipe, and keeps the output claimed. False when
  // Flush is inside a write of its own; it then ends the process itself.
  bool WritePendingForSignal() noexcept;

 private:
  int fd_;
  bool may_wait_;  // not a regular file
  std::unique_ptr<char[]> buffer_;
  std::atomic<size_t> committed_{0};  // bytes of buffer_ filled
  std::atomic<size_t> flushed_{0};    // of those, bytes written
  std::atomic<bool> claimed_{false};
  static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
};

class StringOutput : public OutputStream {
 public:
  void Write(std::string_view bytes) override { text += bytes; }
  void Flush() override {}
  std::string text;
};

}  // namespace dorv::platform
