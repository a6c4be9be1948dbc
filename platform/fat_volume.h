// A FAT12, FAT16 or FAT32 volume on a sector device, read sector by sector as it is
// asked for: nothing but the geometry and one block of the FAT is kept, so a large
// device costs no more memory than a floppy. Every number taken from the disk is
// checked before it is used to address the disk: a hostile image gives a failed
// walk or read, never a read outside the device, a loop or a crash.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/readable_file.h"
#include "platform/sector_device.h"
#include "platform/volume.h"

namespace dorv::platform {

enum class FatType { kFat12, kFat16, kFat32 };

// Sector numbers are logical sectors of bytes_per_sector counted from the start of
// the volume (the partition, or the device for a whole image).
struct FatGeometry {
  FatType type = FatType::kFat12;
  uint32_t bytes_per_sector = 0;
  uint32_t sectors_per_cluster = 0;
  uint32_t reserved_sectors = 0;
  uint32_t fat_count = 0;
  uint32_t sectors_per_fat = 0;
  uint32_t active_fat = 0;  // the copy that is read
  uint32_t root_entries = 0;       // FAT12/16: slots of the fixed root area
  uint32_t root_first_sector = 0;  // FAT12/16
  uint32_t root_sectors = 0;       // FAT12/16
  uint32_t root_cluster = 0;       // FAT32
  uint32_t first_data_sector = 0;
  uint32_t total_sectors = 0;
  uint32_t cluster_count = 0;  // clusters 2 .. cluster_count + 1 exist
  uint8_t media = 0;
  uint32_t boot_label_offset = 0;   // the boot sector's label field; 0: it has none
  uint32_t backup_boot_sector = 0;  // FAT32; 0: none

  uint32_t cluster_bytes() const { return bytes_per_sector * sectors_per_cluster; }
};

// The BPB of a boot sector (its first 512 bytes), checked field by field. On
// failure, problem (when given) names the first bad field.
std::optional<FatGeometry> ParseBootSector(std::span<const uint8_t> sector, std::string* problem = nullptr);

// The standard geometry of a floppy formatted before boot sectors carried a BPB,
// known by the media byte at the start of its FAT: FEh 160K, FCh 180K, FFh 320K,
// FDh 360K.
std::optional<FatGeometry> PreBpbGeometry(uint8_t media);

DirectoryEntry DecodeDirectoryEntry(std::span<const uint8_t, 32> slot, FatType type);

struct DirectorySlot {
  std::array<uint8_t, 32> bytes{};
  uint64_t sector = 0;  // where it lies
  uint32_t offset = 0;  // byte offset within that sector
};

class FatVolume;

// Brent's cycle check: visit the clusters of a chain in turn; false once one comes
// round again. Constant memory, and a loop is seen within a few turns of it.
class ChainLoopCheck {
 public:
  bool Visit(uint32_t cluster);

 private:
  bool started_ = false;
  uint32_t tortoise_ = 0;
  uint64_t power_ = 1;
  uint64_t steps_ = 0;
};

// The slots of one directory in on-disk order, end markers and deleted slots
// included; the caller decides what they mean. Ends with the directory's area or
// its cluster chain.
class DirectoryWalk {
 public:
  enum class Step { kSlot, kEnd, kFailed };
  Step Next(DirectorySlot& slot);

 private:
  friend class FatVolume;
  DirectoryWalk(FatVolume& volume, uint32_t first_cluster);

  bool LoadNextBlock();

  FatVolume* volume_;
  bool fixed_root_;
  uint32_t next_cluster_ = 0;   // chain: the cluster to load next, 0 at the end
  uint64_t next_sector_ = 0;    // fixed root: the sector to load next
  uint64_t sectors_left_ = 0;   // fixed root: sectors not yet loaded
  uint64_t slots_left_ = 0;     // fixed root: slots not yet loaded
  uint64_t block_sector_ = 0;   // first sector of the buffer
  std::vector<uint8_t> block_;
  size_t position_ = 0;
  bool failed_ = false;
  ChainLoopCheck loop_check_;
};

class FatVolume : public Volume, public std::enable_shared_from_this<FatVolume> {
 public:
  // The volume on the device: a whole image, the first FAT partition of an MBR,
  // or a floppy without BPB. Null when none is there or the device fails.
  static std::shared_ptr<FatVolume> Mount(std::unique_ptr<SectorDevice> device);

  const FatGeometry& geometry() const { return geometry_; }

  // Reads or writes whole logical sectors.
  bool ReadSectors(uint64_t sector, std::span<uint8_t> out);
  bool WriteSectors(uint64_t sector, std::span<const uint8_t> data);

  bool IsCluster(uint32_t value) const { return value >= 2 && value <= geometry_.cluster_count + 1; }
  bool IsEndOfChain(uint32_t value) const;
  uint64_t ClusterSector(uint32_t cluster) const;

  // The FAT entry of a cluster, or nothing when the FAT cannot be read.
  std::optional<uint32_t> FatEntry(uint32_t cluster);
  // Counts every entry, trusting no FSInfo hint, in reads of at most
  // buffer_bytes (tests give small buffers); nothing when a read fails.
  static constexpr size_t kFreeCountBufferBytes = size_t{256} << 10;
  std::optional<uint32_t> FreeClusterCount(size_t buffer_bytes = kFreeCountBufferBytes);

  // first_cluster 0 is the root directory (a FAT32 root is its chain).
  DirectoryWalk Directory(uint32_t first_cluster) { return DirectoryWalk(*this, first_cluster); }
  // The directory's entries in use, for the DOS searches.
  std::unique_ptr<DirectoryListing> Listing(uint32_t first_cluster);
  std::unique_ptr<DirectoryListing> Root() override { return Listing(0); }
  std::optional<uint64_t> FreeBytes() override;

  // The file's bytes through its cluster chain; keeps the volume alive.
  std::unique_ptr<ReadableFile> OpenFile(const DirectoryEntry& entry);

  // Renames the root's label entry in place, or fills the first free root slot
  // with a new one (date and time as the entry stores them), then puts the label
  // into the boot sector's label field and that of a FAT32 backup boot sector
  // where the extended boot signature says the field is there. Writes those bytes
  // only. False when the root has no label and no free slot, or a write fails.
  bool WriteVolumeLabel(const ShortName& label, uint16_t date, uint16_t time) override;
  bool LabelNeverWritten() const override { return device_->ReadOnly(); }

 private:
  FatVolume(std::unique_ptr<SectorDevice> device, uint64_t base_sector, const FatGeometry& geometry);
  std::optional<uint8_t> FatByte(uint64_t offset);

  std::unique_ptr<SectorDevice> device_;
  uint64_t base_sector_;  // device sector where the volume starts
  FatGeometry geometry_;
  uint64_t fat_block_ = UINT64_MAX;  // first FAT byte of fat_cache_
  std::vector<uint8_t> fat_cache_;
};

}  // namespace dorv::platform
