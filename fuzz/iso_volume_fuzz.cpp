// Any bytes as a CD image, from its first volume descriptor on (the empty system
// area before it is put back here): open it as the drive would, walk its tree with
// the search masks the cataloguer uses and read every file, descriptions first.
// Nothing may crash, hang or read outside the bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/dos_file_search.h"
#include "platform/iso_volume.h"
#include "platform/readable_file.h"

namespace {

using namespace dorv::platform;

constexpr size_t kSystemArea = 32768;
constexpr int kMaxDepth = 3;
constexpr int kMaxEntries = 512;
constexpr uint64_t kMaxFileBytes = 1 << 20;

void ReadFile(std::unique_ptr<ReadableFile> file) {
  if (!file) return;
  std::vector<uint8_t> chunk(4096);
  for (uint64_t offset = 0; offset < std::min<uint64_t>(file->Size(), kMaxFileBytes); offset += chunk.size()) {
    auto got = file->ReadAt(offset, chunk);
    if (!got || *got == 0) break;
  }
  if (file->Size() > 2) file->ReadAt(file->Size() / 2, std::span(chunk).first(16));  // back again
}

void Walk(Volume& volume, const std::string& directory, int depth) {
  ReadFile([&] {
    DosFileSearch description(volume, directory + "DESCRIPT.ION", 0x27);
    return description.Next() ? description.OpenMatch() : nullptr;
  }());
  for (uint8_t mask : std::initializer_list<uint8_t>{0x27, 0x13, 0x08}) {
    DosFileSearch search(volume, directory + "*.*", mask);
    int entries = 0;
    bool read_one = false;
    while (auto entry = search.Next()) {
      if (++entries > kMaxEntries) break;
      if (mask == 0x27 && !read_one && DottedName(entry->name) != "DESCRIPT.ION") {
        ReadFile(search.OpenMatch());
        read_one = true;
      }
      if (mask == 0x13 && (entry->attribute & kAttrDirectory) && depth < kMaxDepth) {
        Walk(volume, directory + DottedName(entry->name) + "\\", depth + 1);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("cd", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<uint8_t> image(kSystemArea + size);
  std::copy(data, data + size, image.begin() + kSystemArea);
  if (::pwrite(fd, image.data(), image.size(), 0) == static_cast<ssize_t>(image.size()) && LooksLikeIso(fd)) {
    // A loop in the reader is contained; stopping it early keeps the fuzzer fast.
    if (auto volume = OpenIsoVolume(fd, IsoLimits{std::chrono::milliseconds(200)})) Walk(*volume, "", 0);
  }
  ::close(fd);
  return 0;
}

// Each input forks the CD reader's child, and a fork copies the page tables of
// all the memory this process has touched: a small quarantine keeps that short.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
