/*
 * Reads FAT12, FAT16 and FAT32 volumes from a sector device, and can write the volume label. Mount
 * finds the boot sector and turns it into a checked FatGeometry, on which the later sector
 * arithmetic relies without testing it again. Files and subdirectories follow cluster chains:
 * FatEntry gives the next link through a one-block FAT cache, ClusterSector turns a cluster into a
 * sector, and ReadSectors adds the start of the partition. Cluster numbers must pass IsCluster
 * before they reach ClusterSector, and ChainLoopCheck stops chains that run in a circle. Open
 * files and listings share ownership of the volume, so they may outlive the caller's pointer to
 * it.
 */
#include "platform/fat_volume.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace dorv::platform {
namespace {

// Put together byte by byte, so neither the host's byte order nor the alignment of the offset
// matters. The caller makes sure that offset + 1 lies within the span.
uint16_t Le16(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t Le32(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

void PutLe16(std::span<uint8_t> bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Boot sector and BIOS parameter block, little-endian:
//   offset size  field
//    11     2    bytes per sector: 512, 1024, 2048 or 4096
//    13     1    sectors per cluster: a power of two, 1-128
//    14     2    reserved sectors, the boot sector among them: at least 1
//    16     1    number of FATs: 1 or 2
//    17     2    root directory slots (FAT12/16); 0 on FAT32
//    19     2    total sectors; 0 when the number is at offset 32
//    21     1    media byte: F0h or F8h-FFh
//    22     2    sectors per FAT (FAT12/16); 0 on FAT32, whose count is at 36
//    32     4    total sectors when offset 19 holds 0
// FAT12/16 from offset 36:
//    38     1    extended boot signature: 29h when serial, label and type follow
//    43    11    volume label
// FAT32 from offset 36:
//    36     4    sectors per FAT
//    40     2    flags: bit 7 set means only the FAT numbered in bits 0-3 is kept
//    42     2    version: 0
//    44     4    first cluster of the root directory
//    50     2    sector of the backup boot sector (0 or FFFFh: none)
//    66     1    extended boot signature 29h
//    71    11    volume label
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReservedSectors = 14;
constexpr size_t kFatCount = 16;
constexpr size_t kRootEntries = 17;
constexpr size_t kTotalSectors16 = 19;
constexpr size_t kMedia = 21;
constexpr size_t kSectorsPerFat16 = 22;
constexpr size_t kTotalSectors32 = 32;
constexpr size_t kSignature16 = 38;
constexpr size_t kLabel16 = 43;
constexpr size_t kSectorsPerFat32 = 36;
constexpr size_t kFlags32 = 40;
constexpr size_t kVersion32 = 42;
constexpr size_t kRootCluster32 = 44;
constexpr size_t kBackupBoot32 = 50;
constexpr size_t kSignature32 = 66;
constexpr size_t kLabel32 = 71;
constexpr uint8_t kExtendedBootSignature = 0x29;

// Directory slot, 32 bytes:
//    0    11    name (8) and extension (3), blank padded
//   11     1    attribute
//   20     2    high 16 bits of the first cluster (FAT32 only)
//   22     2    time of the last write
//   24     2    date of the last write
//   26     2    first cluster (low 16 bits)
//   28     4    size in bytes
constexpr size_t kSlotSize = 32;
constexpr size_t kSlotAttribute = 11;
constexpr size_t kSlotClusterHigh = 20;
constexpr size_t kSlotTime = 22;
constexpr size_t kSlotDate = 24;
constexpr size_t kSlotCluster = 26;
constexpr size_t kSlotSize32 = 28;

// Master boot record of a partitioned disk:
//   446   64    four partition entries of 16 bytes:
//                 0  1  status: 00h, or 80h for the boot partition
//                 4  1  type: 01h FAT12; 04h, 06h, 0Eh FAT16; 0Bh, 0Ch FAT32
//                 8  4  first sector, in 512-byte sectors
//                12  4  number of sectors
//   510    2    signature 55h AAh
constexpr size_t kPartitionTable = 446;
constexpr size_t kPartitionEntrySize = 16;

constexpr uint64_t kFatBlockBytes = 8192;  // a multiple of every sector size
// With 512-byte sectors this is 8192 bytes, or 256 slots a read.
constexpr uint64_t kRootBlockSectors = 16;

// The start of the first usable FAT partition, in 512-byte device sectors. Its length is tested
// only for being nonzero, because Mount checks the metadata against the device.
std::optional<uint64_t> FirstFatPartition(std::span<const uint8_t> sector, uint64_t device_sectors) {
  if (sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;
  for (int i = 0; i < 4; ++i) {
    uint8_t status = sector[kPartitionTable + i * kPartitionEntrySize];
    // All four status bytes are checked before any entry is believed: boot code can also end in
    // 55h AAh, and a single odd status shows that these bytes are no partition table.
    if (status != 0x00 && status != 0x80) return std::nullopt;
  }
  for (int i = 0; i < 4; ++i) {
    size_t entry = kPartitionTable + i * kPartitionEntrySize;
    uint8_t type = sector[entry + 4];
    bool fat = type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E || type == 0x0B || type == 0x0C;
    uint32_t first = Le32(sector, entry + 8);
    uint32_t count = Le32(sector, entry + 12);
    if (fat && first > 0 && count > 0 && first < device_sectors) return first;
  }
  return std::nullopt;
}

}  // namespace

// Checks the single fields first, then the layout computed from them, and last the FAT type, which
// needs the cluster count. On refusal problem, when given, gets the reason; on success it is left
// alone.
std::optional<FatGeometry> ParseBootSector(std::span<const uint8_t> s, std::string* problem) {
  auto fail = [problem](const char* why) -> std::optional<FatGeometry> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  if (s.size() < 512) return fail("the boot sector is shorter than 512 bytes");
  FatGeometry g;
  g.bytes_per_sector = Le16(s, kBytesPerSector);
  if (g.bytes_per_sector != 512 && g.bytes_per_sector != 1024 && g.bytes_per_sector != 2048 &&
      g.bytes_per_sector != 4096) {
    return fail("bytes per sector is not 512, 1024, 2048 or 4096");
  }
  g.sectors_per_cluster = s[kSectorsPerCluster];
  // A power of two shares no bit with the number below it: 8 & 7 is 0, but 6 & 5 is 4. In one byte
  // the largest that passes is 128.
  if (g.sectors_per_cluster == 0 || (g.sectors_per_cluster & (g.sectors_per_cluster - 1)) != 0) {
    return fail("sectors per cluster is not a power of two");
  }
  g.reserved_sectors = Le16(s, kReservedSectors);
  if (g.reserved_sectors == 0) return fail("there are no reserved sectors");
  g.fat_count = s[kFatCount];
  if (g.fat_count != 1 && g.fat_count != 2) return fail("the number of FATs is not 1 or 2");
  g.root_entries = Le16(s, kRootEntries);
  uint32_t total16 = Le16(s, kTotalSectors16);
  g.total_sectors = total16 != 0 ? total16 : Le32(s, kTotalSectors32);
  if (g.total_sectors == 0) return fail("the total number of sectors is 0");
  g.media = s[kMedia];
  if (g.media != 0xF0 && g.media < 0xF8) return fail("the media byte is not F0h or F8h-FFh");

  // FAT32 is told by this field alone; the cluster count below then separates FAT12 from FAT16.
  bool fat32 = Le16(s, kSectorsPerFat16) == 0;
  if (fat32) {
    g.sectors_per_fat = Le32(s, kSectorsPerFat32);
    if (g.sectors_per_fat == 0) return fail("sectors per FAT is 0");
    if (g.root_entries != 0) return fail("a FAT32 boot sector gives root directory slots");
    uint16_t flags = Le16(s, kFlags32);
    if (flags & 0x80) {
      g.active_fat = flags & 0x0F;
      if (g.active_fat >= g.fat_count) return fail("the active FAT does not exist");
    }
    if (Le16(s, kVersion32) != 0) return fail("the FAT32 version is not 0");
    g.root_cluster = Le32(s, kRootCluster32);
    uint16_t backup = Le16(s, kBackupBoot32);
    // A backup sector outside the reserved area is ignored rather than refused, since reading does
    // not need it. This also keeps WriteVolumeLabel from writing a boot sector over the FAT or
    // data.
    if (backup != 0 && backup < g.reserved_sectors) g.backup_boot_sector = backup;
    if (s[kSignature32] == kExtendedBootSignature) g.boot_label_offset = kLabel32;
  } else {
    g.sectors_per_fat = Le16(s, kSectorsPerFat16);
    if (g.root_entries == 0) return fail("there are no root directory slots");
    if (s[kSignature16] == kExtendedBootSignature) g.boot_label_offset = kLabel16;
  }

  // Rounded up to whole sectors: 112 slots of 32 bytes are 3584 bytes, or 7 sectors of 512. With
  // the 0 slots of FAT32 the result is 0.
  uint64_t root_sectors = (uint64_t{g.root_entries} * kSlotSize + g.bytes_per_sector - 1) / g.bytes_per_sector;
  uint64_t root_first = g.reserved_sectors + uint64_t{g.fat_count} * g.sectors_per_fat;
  uint64_t first_data = root_first + root_sectors;
  if (first_data >= g.total_sectors) return fail("the data area starts past the end of the volume");
  // Sectors at the end that do not fill a cluster are dropped. On a 360K disk the FATs end at
  // sector 1 + 2 * 2 = 5, the root takes 7 more, and (720 - 12) / 2 gives 354 clusters.
  uint64_t clusters = (g.total_sectors - first_data) / g.sectors_per_cluster;
  if (clusters == 0) return fail("there are no data clusters");
  unsigned bits;
  if (fat32) {
    // Clusters are numbered from 2, so the highest number is clusters + 1. This limit keeps it at
    // 0FFFFFF6h, just below the bad-cluster mark 0FFFFFF7h.
    if (clusters > 0x0FFFFFF5) return fail("there are too many clusters for FAT32");
    g.type = FatType::kFat32;
    bits = 32;
  } else if (clusters < 4085) {
    g.type = FatType::kFat12;
    bits = 12;
  } else if (clusters < 65525) {
    g.type = FatType::kFat16;
    bits = 16;
  } else {
    return fail("there are too many clusters for FAT16");
  }
  // Two entries are added because entries 0 and 1 stand for no cluster. For 354 clusters, 356 * 12
  // = 4272 bits must fit in the 2 * 512 * 8 = 8192 bits of the FAT.
  if ((clusters + 2) * bits > uint64_t{g.sectors_per_fat} * g.bytes_per_sector * 8) {
    return fail("the FAT is too small for the clusters");
  }
  if (fat32 && (g.root_cluster < 2 || g.root_cluster > clusters + 1)) {
    return fail("the root directory cluster is out of range");
  }
  // The casts lose nothing: these values are all below total_sectors, which has 32 bits.
  g.root_first_sector = static_cast<uint32_t>(root_first);
  g.root_sectors = static_cast<uint32_t>(root_sectors);
  g.first_data_sector = static_cast<uint32_t>(first_data);
  g.cluster_count = static_cast<uint32_t>(clusters);
  return g;
}

// Builds a boot sector from the table and sends it through ParseBootSector, so these disks get the
// same derived fields and checks as others. FEh gives 1 + 2 * 1 + 4 = 7 sectors before the data
// and 313 clusters. The signature byte stays 0, so no boot label offset is set. Nothing for other
// media bytes.
std::optional<FatGeometry> PreBpbGeometry(uint8_t media) {
  // Single or double sided, 8 or 9 sectors a track, 40 tracks.
  struct Standard {
    uint8_t media;
    uint32_t total_sectors, sectors_per_cluster, sectors_per_fat, root_entries;
  };
  static constexpr Standard kStandards[] = {
      {0xFE, 320, 1, 1, 64},   // 160K
      {0xFC, 360, 1, 2, 64},   // 180K
      {0xFF, 640, 2, 1, 112},  // 320K
      {0xFD, 720, 2, 2, 112},  // 360K
  };
  for (const auto& standard : kStandards) {
    if (standard.media != media) continue;
    std::array<uint8_t, 512> bpb{};
    PutLe16(bpb, kBytesPerSector, 512);
    bpb[kSectorsPerCluster] = static_cast<uint8_t>(standard.sectors_per_cluster);
    PutLe16(bpb, kReservedSectors, 1);
    bpb[kFatCount] = 2;
    PutLe16(bpb, kRootEntries, static_cast<uint16_t>(standard.root_entries));
    PutLe16(bpb, kTotalSectors16, static_cast<uint16_t>(standard.total_sectors));
    bpb[kMedia] = media;
    PutLe16(bpb, kSectorsPerFat16, static_cast<uint16_t>(standard.sectors_per_fat));
    return ParseBootSector(bpb);
  }
  return std::nullopt;
}

DirectoryEntry DecodeDirectoryEntry(std::span<const uint8_t, 32> slot, FatType type) {
  DirectoryEntry entry;
  std::copy_n(slot.begin(), entry.name.size(), entry.name.begin());
  // A name that really begins with E5h is stored with 05h, because E5h marks a deleted slot.
  // Callers must therefore test for deletion on the raw slot, before decoding.
  if (entry.name[0] == kSlotKanjiE5) entry.name[0] = kSlotDeleted;
  entry.attribute = slot[kSlotAttribute];
  entry.time = Le16(slot, kSlotTime);
  entry.date = Le16(slot, kSlotDate);
  entry.first_cluster = Le16(slot, kSlotCluster);
  // On FAT12 and FAT16 these two bytes are not part of the cluster number, so whatever they hold
  // is ignored.
  if (type == FatType::kFat32) entry.first_cluster |= static_cast<uint32_t>(Le16(slot, kSlotClusterHigh)) << 16;
  entry.size = Le32(slot, kSlotSize32);
  return entry;
}

// Finds loops in constant memory by comparing each cluster with one remembered earlier. The
// remembered cluster moves forward after stretches that double in length, so on a loop a stretch
// at last outgrows the loop and the chain comes back to it. Clusters must be passed in chain
// order, and some of a loop may be visited more than once before this returns false.
bool ChainLoopCheck::Visit(uint32_t cluster) {
  if (!started_) {
    started_ = true;
    tortoise_ = cluster;
    return true;
  }
  if (cluster == tortoise_) return false;
  if (++steps_ == power_) {
    tortoise_ = cluster;
    power_ *= 2;
    steps_ = 0;
  }
  return true;
}

// ---- DirectoryWalk

DirectoryWalk::DirectoryWalk(FatVolume& volume, uint32_t first_cluster) : volume_(&volume) {
  const FatGeometry& g = volume.geometry();
  // Cluster 0 stands for the root on all three types: here the fixed area of FAT12 and FAT16,
  // below the root cluster of FAT32. A \"..\" entry that points to the root holds 0 as well.
  fixed_root_ = first_cluster == 0 && g.type != FatType::kFat32;
  if (fixed_root_) {
    next_sector_ = g.root_first_sector;
    sectors_left_ = g.root_sectors;
    slots_left_ = g.root_entries;
    return;
  }
  next_cluster_ = first_cluster == 0 ? g.root_cluster : first_cluster;
  // A constructor cannot report this, so the first call of Next does.
  if (!volume.IsCluster(next_cluster_)) failed_ = true;
}

// Replaces block_ with the next run of slots. False means the end when failed_ is unset, and an
// error when it is set.
bool DirectoryWalk::LoadNextBlock() {
  const FatGeometry& g = volume_->geometry();
  position_ = 0;
  if (fixed_root_) {
    if (sectors_left_ == 0 || slots_left_ == 0) return false;
    block_sector_ = next_sector_;
    uint64_t sectors = std::min(sectors_left_, kRootBlockSectors);
    block_.resize(sectors * g.bytes_per_sector);
    if (!volume_->ReadSectors(block_sector_, block_)) {
      failed_ = true;
      return false;
    }
    next_sector_ += sectors;
    sectors_left_ -= sectors;
    // The root may end inside its last sector. With 100 slots, 7 sectors of 512 bytes are read,
    // which have room for 112, and the block is cut to 3200 bytes so the last 12 are not taken for
    // entries.
    uint64_t slots = std::min<uint64_t>(slots_left_, block_.size() / kSlotSize);
    slots_left_ -= slots;
    block_.resize(slots * kSlotSize);
    return true;
  }
  if (next_cluster_ == 0) return false;
  uint32_t cluster = next_cluster_;
  // Tested before the read, so a chain in a circle ends as a failure instead of giving the same
  // slots for ever.
  if (!loop_check_.Visit(cluster)) {
    failed_ = true;
    return false;
  }
  block_.resize(g.cluster_bytes());
  block_sector_ = volume_->ClusterSector(cluster);
  if (!volume_->ReadSectors(block_sector_, block_)) {
    failed_ = true;
    return false;
  }
  auto link = volume_->FatEntry(cluster);
  // A bad link is stored as UINT32_MAX, which no FatEntry result can equal, as those have at most
  // 28 bits. It thus stays distinct from 0, the end of the chain.
  if (!link || (!volume_->IsEndOfChain(*link) && !volume_->IsCluster(*link))) {
    // The slots already read stand; the walk fails when it needs the next cluster.
    next_cluster_ = UINT32_MAX;
  } else {
    next_cluster_ = volume_->IsEndOfChain(*link) ? 0 : *link;
  }
  return true;
}

DirectoryWalk::Step DirectoryWalk::Next(DirectorySlot& slot) {
  // A failure is final: later calls report it again and read nothing.
  if (failed_) return Step::kFailed;
  while (position_ >= block_.size()) {
    // Must come before LoadNextBlock, which would take the marker for a cluster number.
    if (next_cluster_ == UINT32_MAX) failed_ = true;
    if (failed_ || !LoadNextBlock()) return failed_ ? Step::kFailed : Step::kEnd;
  }
  const uint32_t bytes_per_sector = volume_->geometry().bytes_per_sector;
  std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(position_), kSlotSize, slot.bytes.begin());
  // Sector and offset say where the slot lies on the volume, so that it can be written back. At
  // position 1056 with 512-byte sectors it is two sectors into the block, at offset 32.
  slot.sector = block_sector_ + position_ / bytes_per_sector;
  slot.offset = static_cast<uint32_t>(position_ % bytes_per_sector);
  position_ += kSlotSize;
  return Step::kSlot;
}

// ---- FatVolume

FatVolume::FatVolume(std::unique_ptr<SectorDevice> device, uint64_t base_sector, const FatGeometry& geometry)
    : device_(std::move(device)), base_sector_(base_sector), geometry_(geometry) {}

// Takes the device over; when null is returned the device is closed with it. Three layouts are
// tried in turn: a boot sector at sector 0, a partition table there, and a FAT at sector 1 without
// parameters.
std::shared_ptr<FatVolume> FatVolume::Mount(std::unique_ptr<SectorDevice> device) {
  if (!device) return nullptr;
  const uint64_t device_sectors = device->SectorCount();
  // The reserved sectors, FATs and fixed root must lie on the device; a data
  // area cut short shows as failed reads of the files that lie past the end.
  auto mount = [&](uint64_t base, const FatGeometry& g) -> std::shared_ptr<FatVolume> {
    // Volume sectors are converted to device sectors: with 2048-byte sectors each counts as 4.
    uint64_t metadata = base + uint64_t{g.first_data_sector} * (g.bytes_per_sector / SectorDevice::kSectorSize);
    if (metadata > device_sectors) return nullptr;
    // This moves the device away, so mount can be called once and its callers return straight
    // after it.
    return std::shared_ptr<FatVolume>(new FatVolume(std::move(device), base, g));
  };
  std::array<uint8_t, SectorDevice::kSectorSize> sector{};
  if (!device->Read(0, sector)) return nullptr;
  // Tried before the partition table because a boot sector usually ends in 55h AAh too.
  if (auto geometry = ParseBootSector(sector)) return mount(0, *geometry);
  if (auto base = FirstFatPartition(sector, device_sectors)) {
    if (!device->Read(*base, sector)) return nullptr;
    auto geometry = ParseBootSector(sector);
    // A partition whose boot sector does not parse ends the attempt; later partitions are not
    // tried.
    return geometry ? mount(*base, *geometry) : nullptr;
  }
  // Before boot sectors carried a BPB, the media byte opened the FAT in sector 1.
  if (!device->Read(1, sector)) return nullptr;
  // A FAT12 FAT opens with the media byte and two bytes of FFh, which fill entries 0 and 1.
  if (sector[1] != 0xFF || sector[2] != 0xFF) return nullptr;
  auto geometry = PreBpbGeometry(sector[0]);
  return geometry ? mount(0, *geometry) : nullptr;
}

// Sector numbers count from the start of the volume in its own sector size, and the span must be
// whole sectors of that size. With a base of 63 and 1024-byte sectors, sector 10 is device sector
// 63 + 10 * 2 = 83.
bool FatVolume::ReadSectors(uint64_t sector, std::span<uint8_t> out) {
  if (out.size() % geometry_.bytes_per_sector != 0) return false;
  return device_->Read(base_sector_ + sector * (geometry_.bytes_per_sector / SectorDevice::kSectorSize), out);
}

bool FatVolume::WriteSectors(uint64_t sector, std::span<const uint8_t> data) {
  if (data.size() % geometry_.bytes_per_sector != 0) return false;
  return device_->Write(base_sector_ + sector * (geometry_.bytes_per_sector / SectorDevice::kSectorSize), data);
}

// Expects a value as FatEntry returns it, without the reserved top bits of FAT32. The bad-cluster
// mark, such as FF7h, is no end of chain, so walkers have to refuse it separately.
bool FatVolume::IsEndOfChain(uint32_t value) const {
  switch (geometry_.type) {
    case FatType::kFat12:
      return value >= 0xFF8;
    case FatType::kFat16:
      return value >= 0xFFF8;
    case FatType::kFat32:
      return value >= 0x0FFFFFF8;
  }
  return true;
}

uint64_t FatVolume::ClusterSector(uint32_t cluster) const {
  // Data clusters start at number 2, and a smaller number would wrap around. On a 360K disk
  // cluster 5 starts at sector 12 + 3 * 2 = 18.
  return geometry_.first_data_sector + uint64_t{cluster - 2} * geometry_.sectors_per_cluster;
}

std::optional<uint8_t> FatVolume::FatByte(uint64_t offset) {
  const uint64_t fat_bytes = uint64_t{geometry_.sectors_per_fat} * geometry_.bytes_per_sector;
  if (offset >= fat_bytes) return std::nullopt;
  // The start of the block that holds the byte: offset 10000 falls in the block at 8192.
  uint64_t block = offset / kFatBlockBytes * kFatBlockBytes;
  if (block != fat_block_) {
    // The block is marked as absent before the buffer is overwritten, so a failed read cannot
    // leave wrong bytes that pass for the old block.
    fat_block_ = UINT64_MAX;
    // The last block may be shorter, but it is still whole sectors, as ReadSectors demands.
    fat_cache_.resize(std::min(kFatBlockBytes, fat_bytes - block));
    uint64_t fat_start = geometry_.reserved_sectors + uint64_t{geometry_.active_fat} * geometry_.sectors_per_fat;
    if (!ReadSectors(fat_start + block / geometry_.bytes_per_sector, fat_cache_)) return std::nullopt;
    fat_block_ = block;
  }
  return fat_cache_[offset - block];
}

std::optional<uint32_t> FatVolume::FatEntry(uint32_t cluster) {
  switch (geometry_.type) {
    case FatType::kFat12: {
      // Entries take 12 bits, so two share 3 bytes. Cluster 5 starts at byte 5 + 2 = 7 and, being
      // odd, takes the upper 12 bits of the pair; an even one takes the lower 12. The bytes are
      // fetched singly because a pair may lie across two cache blocks.
      uint64_t offset = uint64_t{cluster} + cluster / 2;
      auto low = FatByte(offset);
      auto high = FatByte(offset + 1);
      if (!low || !high) return std::nullopt;
      uint32_t pair = *low | (uint32_t{*high} << 8);
      return (cluster & 1) ? pair >> 4 : pair & 0xFFF;
    }
    case FatType::kFat16: {
      uint32_t value = 0;
      for (int i = 1; i >= 0; --i) {
        auto byte = FatByte(uint64_t{cluster} * 2 + static_cast<uint64_t>(i));
        if (!byte) return std::nullopt;
        value = (value << 8) | *byte;
      }
      return value;
    }
    case FatType::kFat32: {
      uint32_t value = 0;
      // From the highest byte down, so that each shift makes room for the next lower one.
      for (int i = 3; i >= 0; --i) {
        auto byte = FatByte(uint64_t{cluster} * 4 + static_cast<uint64_t>(i));
        if (!byte) return std::nullopt;
        value = (value << 8) | *byte;
      }
      return value & 0x0FFFFFFF;
    }
  }
  return std::nullopt;
}

namespace {

// The entries of a FAT16 or FAT32 FAT that are 0 under mask. The inner loop has a
// fixed count so that -O2 vectorises it.
template <typename Entry, Entry kMask>
uint64_t CountZeroEntries(const uint8_t* bytes, size_t count) {
  constexpr size_t kBlock = 64;
  uint64_t zero = 0;
  size_t i = 0;
  auto is_zero = [bytes](size_t index) {
    Entry entry;
    // Copied rather than read through a cast pointer, which would break the aliasing rules and
    // might be misaligned.
    std::memcpy(&entry, bytes + index * sizeof(Entry), sizeof(Entry));
    return static_cast<uint32_t>((entry & kMask) == 0);
  };
  for (; i + kBlock <= count; i += kBlock) {
    uint32_t block = 0;
    for (size_t j = 0; j < kBlock; ++j) block += is_zero(i + j);
    zero += block;
  }
  // The entries left over when count is not a multiple of 64.
  for (; i < count; ++i) zero += is_zero(i);
  return zero;
}

// Pre: bytes start at an even entry, so every pair of entries is 3 whole bytes.
uint64_t CountZeroFat12Entries(const uint8_t* bytes, size_t first, size_t end) {
  uint64_t zero = 0;
  for (size_t entry = first; entry < end; ++entry) {
    size_t offset = entry + entry / 2;
    uint32_t pair = bytes[offset] | (uint32_t{bytes[offset + 1]} << 8);
    zero += ((entry & 1) ? pair >> 4 : pair & 0xFFF) == 0;
  }
  return zero;
}

}  // namespace

// Counts zero entries straight from the active FAT in large reads, past the cache of FatByte,
// which stays as it is. Nothing when a read fails, rather than a partial count.
std::optional<uint32_t> FatVolume::FreeClusterCount(size_t buffer_bytes) {
  const FatGeometry& g = geometry_;
  const uint64_t sector_bytes = g.bytes_per_sector;
  // Entry sizes in half bytes, because a FAT12 entry has no whole number of bytes.
  const uint64_t nibbles = g.type == FatType::kFat12 ? 3 : g.type == FatType::kFat16 ? 4 : 8;
  const uint64_t entries = uint64_t{g.cluster_count} + 2;
  const uint64_t fat_bytes = (entries * nibbles + 1) / 2;
  // Whole sectors, and whole pairs of FAT12 entries, so no entry straddles two reads.
  const uint64_t step = 3 * sector_bytes;
  // The buffer size is rounded down to a multiple of three sectors, with three as the least. With
  // 512-byte sectors 65536 becomes 42 * 1536 = 64512 bytes, which hold 43008 FAT12 entries.
  const uint64_t chunk = std::max<uint64_t>(buffer_bytes / step, 1) * step;
  const uint64_t chunk_entries = chunk * 2 / nibbles;
  const uint64_t fat_start = g.reserved_sectors + uint64_t{g.active_fat} * g.sectors_per_fat;
  auto whole_sectors = [sector_bytes](uint64_t bytes) { return (bytes + sector_bytes - 1) / sector_bytes * sector_bytes; };
  // The boot sector check keeps fat_bytes, in whole sectors, within the FAT.
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(std::min(chunk, whole_sectors(fat_bytes)));
  uint64_t free = 0;
  for (uint64_t first = 0; first < entries; first += chunk_entries) {
    // Exact for FAT12 too, because chunk_entries is even and each chunk begins at an even entry.
    const uint64_t offset = first * nibbles / 2;
    std::span<uint8_t> part(buffer.get(), whole_sectors(std::min(chunk, fat_bytes - offset)));
    if (!ReadSectors(fat_start + offset / sector_bytes, part)) return std::nullopt;
    // Entries 0 and 1 hold the media byte and flags, not clusters.
    const size_t from = first == 0 ? 2 : 0;
    // The last sector can hold entries beyond the last cluster. They are often 0 and would be
    // counted as free without this limit.
    const size_t to = static_cast<size_t>(std::min(chunk_entries, entries - first));
    switch (g.type) {
      case FatType::kFat12:
        free += CountZeroFat12Entries(part.data(), from, to);
        break;
      case FatType::kFat16:
        free += CountZeroEntries<uint16_t, 0xFFFF>(part.data() + from * 2, to - from);
        break;
      case FatType::kFat32: {
        // The top four bits of an entry are reserved.
        constexpr uint32_t kMask = std::endian::native == std::endian::little ? 0x0FFFFFFF : 0xFFFFFF0F;
        // Entries are loaded in the host's byte order, so on a big-endian host the reserved bits
        // land in the low byte and the mask is swapped to match. FAT16 needs no such care, since 0
        // is the same in either order.
        free += CountZeroEntries<uint32_t, kMask>(part.data() + from * 4, to - from);
        break;
      }
    }
  }
  return static_cast<uint32_t>(free);
}

namespace {

// Reads a file through a buffer of one cluster and a cursor that remembers how far the chain was
// followed, so reading forward does not walk the chain from the start each time. Both change with
// each read, so concurrent reads of one object need a lock.
class FatFile : public ReadableFile {
 public:
  FatFile(std::shared_ptr<FatVolume> volume, const DirectoryEntry& entry)
      : volume_(std::move(volume)), first_cluster_(entry.first_cluster), size_(entry.size) {}

  uint64_t Size() const override { return size_; }

  // Gives the number of bytes read, fewer than asked for at the end of the file and 0 past it. On
  // a failure the start of out may already be overwritten.
  std::optional<size_t> ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= size_) return 0;
    const uint64_t cluster_bytes = volume_->geometry().cluster_bytes();
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
    size_t done = 0;
    while (done < wanted) {
      uint64_t position = offset + done;
      auto cluster = ClusterAt(position / cluster_bytes);
      if (!cluster) return std::nullopt;
      if (*cluster != cached_cluster_) {
        // Cleared until the read succeeds, so a half-filled buffer is not taken for the former
        // cluster. Cluster 0 holds no data and can serve as \"none\".
        cached_cluster_ = 0;
        cache_.resize(cluster_bytes);
        if (!volume_->ReadSectors(volume_->ClusterSector(*cluster), cache_)) return std::nullopt;
        cached_cluster_ = *cluster;
      }
      size_t within = static_cast<size_t>(position % cluster_bytes);
      // Copies up to the end of the cluster at most. With 1024-byte clusters, 100 bytes at offset
      // 1000 come as 24 from the first cluster and 76 from the second.
      size_t n = std::min(wanted - done, static_cast<size_t>(cluster_bytes) - within);
      std::memcpy(out.data() + done, cache_.data() + within, n);
      done += n;
    }
    return done;
  }

 private:
  // The cluster that holds the index-th cluster's worth of the file, walking
  // forward from the last one found, or from the start to go back.
  std::optional<uint32_t> ClusterAt(uint64_t index) {
    if (!cursor_valid_ || index < cursor_index_) {
      if (!volume_->IsCluster(first_cluster_)) return std::nullopt;
      cursor_ = first_cluster_;
      cursor_index_ = 0;
      // The check starts over with the cursor; otherwise clusters passed before going back could
      // be taken for a loop.
      loop_check_ = ChainLoopCheck();
      loop_check_.Visit(cursor_);
      cursor_valid_ = true;
    }
    while (cursor_index_ < index) {
      auto link = volume_->FatEntry(cursor_);
      // A chain that ends before the size says is a truncated file.
      if (!link || !volume_->IsCluster(*link) || !loop_check_.Visit(*link)) {
        // The next call starts again at the first cluster, because the loop check may already have
        // counted the link that was refused.
        cursor_valid_ = false;
        return std::nullopt;
      }
      cursor_ = *link;
      ++cursor_index_;
    }
    return cursor_;
  }

  std::shared_ptr<FatVolume> volume_;
  uint32_t first_cluster_;
  uint32_t size_;
  bool cursor_valid_ = false;
  uint32_t cursor_ = 0;
  uint64_t cursor_index_ = 0;
  ChainLoopCheck loop_check_;
  uint32_t cached_cluster_ = 0;
  std::vector<uint8_t> cache_;
};

// Turns raw slots into entries and remembers the last one for the two Open calls. volume_ must be
// declared before walk_, which is made from it and keeps a plain pointer to it.
class FatListing : public DirectoryListing {
 public:
  FatListing(std::shared_ptr<FatVolume> volume, uint32_t first_cluster)
      : volume_(std::move(volume)), walk_(volume_->Directory(first_cluster)) {}

  Step Next(DirectoryEntry& entry) override {
    if (ended_) return Step::kEnd;
    DirectorySlot slot;
    for (;;) {
      DirectoryWalk::Step step = walk_.Next(slot);
      if (step == DirectoryWalk::Step::kFailed) return Step::kFailed;
      // The end mark closes the directory even when more slots follow, since those may hold
      // leftovers. ended_ keeps later calls from reading on into them.
      if (step == DirectoryWalk::Step::kEnd || slot.bytes[0] == kSlotEnd) {
        ended_ = true;
        return Step::kEnd;
      }
      if (slot.bytes[0] == kSlotDeleted) continue;
      last_ = DecodeDirectoryEntry(std::span<const uint8_t, 32>(slot.bytes), volume_->geometry().type);
      entry = last_;
      return Step::kEntry;
    }
  }

  std::unique_ptr<DirectoryListing> OpenLastDirectory() override {
    // The volume bit is tested as well, so an entry with both bits set is not opened as a
    // directory.
    if (!(last_.attribute & kAttrDirectory) || (last_.attribute & kAttrVolume)) return nullptr;
    return volume_->Listing(last_.first_cluster);
  }

  std::unique_ptr<ReadableFile> OpenLastFile() override {
    if (last_.attribute & (kAttrDirectory | kAttrVolume)) return nullptr;
    return volume_->OpenFile(last_);
  }

 private:
  std::shared_ptr<FatVolume> volume_;
  DirectoryWalk walk_;
  DirectoryEntry last_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<ReadableFile> FatVolume::OpenFile(const DirectoryEntry& entry) {
  // shared_from_this needs a volume that a shared_ptr already owns, as Mount returns it.
  return std::make_unique<FatFile>(shared_from_this(), entry);
}

std::unique_ptr<DirectoryListing> FatVolume::Listing(uint32_t first_cluster) {
  return std::make_unique<FatListing>(shared_from_this(), first_cluster);
}

std::optional<uint64_t> FatVolume::FreeBytes() {
  auto free = FreeClusterCount();
  if (!free) return std::nullopt;
  // Widened before multiplying, as the free space of a large volume exceeds 32 bits.
  return uint64_t{*free} * geometry_.cluster_bytes();
}

// Writes the root directory first, then the boot sector and its backup. False can therefore also
// mean that the directory already has the new label while a later step failed.
bool FatVolume::WriteVolumeLabel(const ShortName& label, uint16_t date, uint16_t time) {
  std::optional<DirectorySlot> found;
  std::optional<DirectorySlot> free_slot;
  DirectoryWalk walk = Directory(0);
  DirectorySlot slot;
  for (;;) {
    DirectoryWalk::Step step = walk.Next(slot);
    if (step == DirectoryWalk::Step::kFailed) return false;
    if (step == DirectoryWalk::Step::kEnd) break;
    uint8_t first = slot.bytes[0];
    if (first == kSlotEnd || first == kSlotDeleted) {
      // The first free slot is only remembered, because an existing label may still follow and has
      // to be reused rather than joined by a second one.
      if (!free_slot) free_slot = slot;
      if (first == kSlotEnd) break;
      continue;
    }
    uint8_t attribute = slot.bytes[kSlotAttribute];
    if ((attribute & kAttrVolume) && !IsLongNameSlot(attribute)) {
      found = slot;
      break;
    }
  }
  // A root with no label and no free slot is full, and it is not extended.
  if (!found && !free_slot) return false;

  ShortName stored = label;
  if (stored[0] == kSlotDeleted) stored[0] = kSlotKanjiE5;
  const DirectorySlot& target = found ? *found : *free_slot;
  std::vector<uint8_t> sector(geometry_.bytes_per_sector);
  // The device writes whole sectors, so the neighbouring slots are read first and go back
  // unchanged.
  if (!ReadSectors(target.sector, sector)) return false;
  std::span<uint8_t> bytes(sector.data() + target.offset, kSlotSize);
  // An existing label keeps its attribute, time and date; the given ones go into a new slot.
  if (!found) {
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes[kSlotAttribute] = kAttrVolume;
    PutLe16(bytes, kSlotTime, time);
    PutLe16(bytes, kSlotDate, date);
  }
  std::copy(stored.begin(), stored.end(), bytes.begin());
  if (!WriteSectors(target.sector, sector)) return false;

  if (geometry_.boot_label_offset != 0) {
    auto write_boot_label = [&](uint64_t boot_sector, size_t signature) {
      if (!ReadSectors(boot_sector, sector)) return false;
      // Without the signature there is no label field here, and writing would damage other bytes.
      // This counts as success, so a backup sector without one does not fail the call.
      if (sector[signature] != kExtendedBootSignature) return true;
      // Copies label and not stored, since the 05h substitute belongs to directory slots.
      std::copy(label.begin(), label.end(), sector.begin() + geometry_.boot_label_offset);
      return WriteSectors(boot_sector, sector);
    };
    bool fat32 = geometry_.type == FatType::kFat32;
    size_t signature = fat32 ? kSignature32 : kSignature16;
    if (!write_boot_label(0, signature)) return false;
    if (fat32 && geometry_.backup_boot_sector != 0 && !write_boot_label(geometry_.backup_boot_sector, signature)) {
      return false;
    }
  }
  // Last, so that success also covers what the device may still hold back.
  return device_->Flush();
}

}  // namespace dorv::platform
