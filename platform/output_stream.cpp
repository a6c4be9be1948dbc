#include "platform/output_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/signals.h"

namespace dorv::platform {

OutputFailed::OutputFailed(int error)
    : std::runtime_error(std::string("cannot write standard output: ") + std::strerror(error)),
      error_number(error) {}

namespace {

bool IsRegularFile(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

FileDescriptorOutput::FileDescriptorOutput(int fd)
    : fd_(fd), may_wait_(!IsRegularFile(fd)), buffer_(new char[kBufferSize]) {}

// Pending bytes are not written here; a caller that wants them out flushes first.
FileDescriptorOutput::~FileDescriptorOutput() { ForgetSignalOutput(this); }

void FileDescriptorOutput::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // Only this thread moves the count; a handler elsewhere needs the bytes
    // before the count, which a release store gives without a full fence a line.
    size_t used = committed_.load(std::memory_order_relaxed);
    if (used == kBufferSize) {
      Flush();
      continue;
    }
    size_t length = std::min(bytes.size(), kBufferSize - used);
    std::memcpy(buffer_.get() + used, bytes.data(), length);
    committed_.store(used + length, std::memory_order_release);
    bytes.remove_prefix(length);
  }
}

void FileDescriptorOutput::Flush() {
  if (committed_.load() == 0) return;
  if (claimed_.exchange(true)) {
    // A handler on another thread is writing the rest and ending the process.
    for (;;) ::pause();
  }
  const size_t end = committed_.load();
  size_t done = flushed_.load();
  int error = 0;
  while (done < end && !EndSignalDeferred()) {
    ssize_t n = ::write(fd_, buffer_.get() + done, end - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<size_t>(n);
    flushed_.store(done);
  }
  // After a write error the rest is dropped: the run ends with that error.
  if (done == end || error != 0) {
    committed_.store(0);
    flushed_.store(0);
  }
  // The claim goes back before the deferred signal is looked at: a signal up to here finds the
  // claim taken and is left to the next line, a later one can take the claim itself. If the loop
  // stopped for a signal, both lengths still stand and mark the unwritten rest.
  claimed_.store(false);
  EndIfSignalDeferred();
  if (error == EPIPE) throw OutputClosed();
  if (error != 0) throw OutputFailed(error);
}

bool FileDescriptorOutput::WritePendingForSignal() noexcept {
  if (claimed_.exchange(true)) return false;
  size_t done = flushed_.load();
  const size_t end = committed_.load();
  // The claim is kept even with nothing to write, so a later Flush that has bytes to write waits
  // in pause().
  if (done >= end) return true;
  // O_NONBLOCK belongs to the open file, which others may share: set it only for
  // these last writes.
  int flags = ::fcntl(fd_, F_GETFL);
  bool set = flags >= 0 && !(flags & O_NONBLOCK) && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
  while (done < end) {
    ssize_t n = ::write(fd_, buffer_.get() + done, end - done);
    if (n < 0 && errno == EINTR) continue;
    // With O_NONBLOCK set, a full pipe fails with EAGAIN and ends the loop here.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (set) ::fcntl(fd_, F_SETFL, flags);
  return true;
}

}  // namespace dorv::platform
