#include "platform/output_stream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace dorv::platform {

namespace {
constexpr size_t kBufferSize = 64 * 1024;
}

OutputFailed::OutputFailed(int error)
    : std::runtime_error(std::string("cannot write standard output: ") + std::strerror(error)),
      error_number(error) {}

void FileDescriptorOutput::Write(std::string_view bytes) {
  buffer_ += bytes;
  if (buffer_.size() >= kBufferSize) Flush();
}

void FileDescriptorOutput::Flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      buffer_.clear();
      if (error == EPIPE) throw OutputClosed();
      throw OutputFailed(error);
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
}

}  // namespace dorv::platform
