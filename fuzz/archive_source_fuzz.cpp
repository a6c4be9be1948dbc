// Any bytes as a drive's source file: told apart by content, then, for whatever
// disk they hold (an image in an archive, a compressed image, an archive's
// files), the root listed and DESCRIPT.ION read, for each of the first images.
// Nothing may crash, leak, read outside what it was given or fail to end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_file_search.h"
#include "platform/source_look.h"

namespace {

using namespace dorv::platform;

constexpr int kMaxImages = 3;
constexpr int kMaxEntries = 256;

void ReadRoot(Volume& volume) {
  DosFileSearch search(volume, "*.*", 0x37);
  int entries = 0;
  while (auto entry = search.Next()) {
    if (++entries > kMaxEntries) break;
    if (DottedName(entry->name) != "DESCRIPT.ION") continue;
    auto file = search.OpenMatch();
    if (!file) continue;
    std::vector<uint8_t> chunk(4096);
    for (uint64_t offset = 0; offset < std::min<uint64_t>(file->Size(), 1 << 16); offset += chunk.size()) {
      if (!file->ReadAt(offset, chunk)) break;
    }
  }
  volume.FreeBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("fuzz-source", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (size_t written = 0; written < size;) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  LookRequest request;
  // Small, so that a bomb is refused quickly.
  request.limits.in_memory = 1 << 20;
  request.limits.most = 8 << 20;
  SourceLook look = LookAtSourceDescriptor(fd, "fuzz.zip", request);
  if (look.volume) ReadRoot(*look.volume);
  for (size_t image = 1; image < look.images.size() && image < kMaxImages; ++image) {
    request.image = image;
    request.known = look.images[image];
    SourceLook next = LookAtSourceDescriptor(fd, "fuzz.zip", request);
    if (next.volume) ReadRoot(*next.volume);
  }
  ::close(fd);
  return 0;
}
