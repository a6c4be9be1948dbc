// Any bytes as a file with a preservation signature: read through libdsk (in its
// child process), mounted, the root listed and DESCRIPT.ION read. Nothing may
// crash, hang or outgrow its bounds here, whatever libdsk does with the bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/dos_file_search.h"
#include "platform/fat_volume.h"
#include "platform/preservation_image.h"

namespace {

using namespace dorv::platform;

constexpr int kMaxEntries = 512;

void ReadAll(ReadableFile& file) {
  std::vector<uint8_t> chunk(4096);
  for (uint64_t offset = 0; offset < std::min<uint64_t>(file.Size(), 1 << 20); offset += chunk.size()) {
    if (!file.ReadAt(offset, chunk)) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto format = DetectPreservationImage(std::span(data, std::min<size_t>(size, 512)));
  if (!format) return 0;
  int fd = ::memfd_create("fuzz-image", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  auto device = OpenPreservationImage(fd, *format);
  ::close(fd);
  if (!device) return 0;
  if (device->SectorCount() * SectorDevice::kSectorSize > kMaxPreservationDiskBytes) std::abort();
  auto volume = FatVolume::Mount(std::move(device));
  if (!volume) return 0;
  volume->FreeBytes();
  DosFileSearch search(*volume, "*.*", 0x3F);
  int entries = 0;
  while (auto entry = search.Next()) {
    if (++entries > kMaxEntries) break;
    if (DottedName(entry->name) == "DESCRIPT.ION") {
      if (auto file = search.OpenMatch()) ReadAll(*file);
    }
  }
  // Never written, whatever the disk says.
  if (volume->WriteVolumeLabel(ShortName{'F', 'U', 'Z', 'Z', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 0x2821, 0)) {
    std::abort();
  }
  return 0;
}
