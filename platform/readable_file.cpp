/*
 * Opens host files after checking what they are and reads them at any offset. OpenHostFile hands a
 * regular-file test to OpenCheckedDescriptor and wraps the descriptor it gets in a HostFile, which
 * closes it at the end and reads through ReadFromDescriptor. The size is the one fstat gave at the
 * check, so it does not follow a file that grows later.
 */
#include "platform/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
    // pread leaves the descriptor's own offset alone. If 1000 bytes are asked for and 600 remain,
    // the first call can give 600, the next gives 0, and the result is 600. An error after some
    // bytes gives nothing, not a partial count.
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::optional<int> OpenCheckedDescriptor(const std::string& path, const OpenFlagsFor& flags_for, struct stat& status,
                                         const std::function<void()>& between) {
  // If this open fails, status is left unset, so callers use it after a success.
  int checked = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (checked < 0) return std::nullopt;
  std::optional<int> flags;
  if (::fstat(checked, &status) == 0) flags = flags_for(status.st_mode);
  std::optional<int> opened;
  if (flags) {
    if (between) between();
    // The link is found by descriptor number, so checked has to stay open until this call is done.
    // O_NOCTTY keeps a terminal opened this way from becoming the controlling one.
    int fd = ::open(("/proc/self/fd/" + std::to_string(checked)).c_str(), *flags | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) opened = fd;
  }
  ::close(checked);
  return opened;
}

std::unique_ptr<ReadableFile> OpenHostFile(const std::string& path) {
  struct stat st;
  auto fd = OpenCheckedDescriptor(
      path, [](mode_t mode) -> std::optional<int> { return S_ISREG(mode) ? std::optional(O_RDONLY) : std::nullopt; },
      st);
  if (!fd) return nullptr;
  return std::make_unique<HostFile>(*fd, static_cast<uint64_t>(st.st_size));
}

}  // namespace dorv::platform
