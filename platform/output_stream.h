// Standard output as the programs write their plain lines to it when it is
// redirected. Errors are thrown: OutputClosed when the reader has gone away,
// OutputFailed for any other write error.
#pragma once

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
};

// A file descriptor with a buffer of its own; nothing is lost on a short write.
class FileDescriptorOutput : public OutputStream {
 public:
  explicit FileDescriptorOutput(int fd) : fd_(fd) {}
  ~FileDescriptorOutput() override = default;
  void Write(std::string_view bytes) override;
  void Flush() override;

 private:
  int fd_;
  std::string buffer_;
};

class StringOutput : public OutputStream {
 public:
  void Write(std::string_view bytes) override { text += bytes; }
  void Flush() override {}
  std::string text;
};

}  // namespace dorv::platform
