#include "platform/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dorv::platform {
namespace {

class HostFile : public ReadableFile {
 public:
  HostFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~HostFile() override { ::close(fd_); }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  uint64_t Size() const override { return size_; }

  std::optional<size_t> ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    return ReadFromDescriptor(fd_, offset, out);
  }

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace

std::optional<size_t> ReadFromDescriptor(int fd, uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::unique_ptr<ReadableFile> OpenHostFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // Non-blocking, so that a FIFO put in the file's place between the two looks
  // cannot hold the open; reads of a regular file ignore the flag.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<HostFile>(fd, static_cast<uint64_t>(st.st_size));
}

}  // namespace dorv::platform
