// Any bytes as a disk: mount them, walk every directory with every search mask,
// read every file, count the free clusters and write a label. Nothing may crash,
// read outside the bytes or fail to end, and the free count, in large reads or
// small, is the one that reading the FAT entry by entry gives.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_file_search.h"
#include "platform/fat_volume.h"
#include "platform/sector_device.h"

namespace {

using namespace dorv::platform;

constexpr int kMaxDepth = 3;
constexpr int kMaxEntries = 512;
constexpr uint64_t kMaxFileBytes = 1 << 20;

void ReadFile(FatVolume& volume, const DirectoryEntry& entry) {
  auto file = volume.OpenFile(entry);
  std::vector<uint8_t> chunk(4096);
  for (uint64_t offset = 0; offset < std::min<uint64_t>(file->Size(), kMaxFileBytes); offset += chunk.size()) {
    if (!file->ReadAt(offset, chunk)) break;
  }
  // Back again, as ReadLine does.
  if (file->Size() > 2) file->ReadAt(file->Size() / 2, std::span(chunk).first(16));
}

void Walk(FatVolume& volume, const std::string& directory, int depth) {
  for (uint8_t mask : std::initializer_list<uint8_t>{0x27, 0x13, 0x16, 0x08}) {
    DosFileSearch search(volume, directory + "*.*", mask);
    int entries = 0;
    while (auto entry = search.Next()) {
      if (++entries > kMaxEntries) break;
      DottedName(entry->name);
      if (mask == 0x27) ReadFile(volume, *entry);
      bool subdirectory = (entry->attribute & kAttrDirectory) && entry->name[0] != '.';
      if (mask == 0x13 && subdirectory && depth < kMaxDepth) {
        Walk(volume, directory + DottedName(entry->name) + "\\", depth + 1);
      }
    }
  }
}

void CheckFreeCount(FatVolume& volume) {
  std::optional<uint32_t> slow = 0;
  for (uint32_t cluster = 2; slow && cluster <= volume.geometry().cluster_count + 1; ++cluster) {
    auto entry = volume.FatEntry(cluster);
    slow = entry ? std::optional(*slow + (*entry == 0)) : std::nullopt;
  }
  if (volume.FreeClusterCount() != slow || volume.FreeClusterCount(1) != slow) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  ParseDosPath(std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 80)));
  auto volume = FatVolume::Mount(std::make_unique<MemorySectorDevice>(bytes));
  if (!volume) return 0;
  CheckFreeCount(*volume);
  Walk(*volume, "", 0);
  volume->WriteVolumeLabel(ShortName{'F', 'U', 'Z', 'Z', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 0x2821, 0);
  return 0;
}
