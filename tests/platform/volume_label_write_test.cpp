/*
 * Writes volume labels into FAT images and compares the whole image before and after, so that a
 * stray write anywhere shows up. Each test builds an image, takes its bytes, writes through
 * WriteLabel or a faulty device, and names the byte ranges that may differ. The label lives in a
 * root directory entry and, where the boot sector has a field for it, there too. Several tests
 * also ask outside FAT tools to read the result.
 */
#include <gtest/gtest.h>

#include "platform/dos_file_search.h"
#include "platform/fat_volume.h"
#include "tests/support/fat_image.h"

namespace dorv::platform {
namespace {

using testing::FatImage;
using testing::MustRun;
using testing::ReadBytes;
using testing::TempDirectory;

// FAT dates count years from 1980 in the bits from 9 up, with the month from bit 5 and the day
// below: 14, 7 and 4 pack to 0x1CE4.
constexpr uint16_t kDate = (14 << 9) | (7 << 5) | 4;  // 1994-07-04
constexpr uint16_t kTime = (14 << 11) | (5 << 5);     // 14:05

// Pads with blanks, as FAT stores names. The text must fit the name, since std::copy does not
// check the room.
ShortName Label(const std::string& text) {
  ShortName name;
  name.fill(' ');
  std::copy(text.begin(), text.end(), name.begin());
  return name;
}

// A failed mount is recorded as a test failure and returns false, so the volume is not used. The
// volume is gone on return, before a caller reads the image again.
bool WriteLabel(const std::string& path, const std::string& label) {
  auto volume = FatVolume::Mount(OpenFileSectorDevice(path, DeviceAccess::kReadWrite));
  EXPECT_TRUE(volume);
  return volume && volume->WriteVolumeLabel(Label(label), kDate, kTime);
}

struct Range {
  size_t first, size;
};

// Every byte outside the ranges is unchanged.
void ExpectChangedOnlyIn(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                         const std::vector<Range>& ranges) {
  // Equal sizes are needed before both images are indexed by the same i.
  ASSERT_EQ(before.size(), after.size());
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    ++changed;
    bool allowed = false;
    for (const Range& range : ranges) allowed |= i >= range.first && i < range.first + range.size;
    EXPECT_TRUE(allowed) << "byte " << i << " changed";
  }
  // Without this, a write that did nothing would pass.
  EXPECT_GT(changed, 0u);
}

size_t RootOffset(const std::vector<uint8_t>& image) {
  // The image must start at its boot sector. FAT32 keeps the root in clusters, numbered from 2, so
  // root cluster 2 lies right at first_data_sector; the other types have a fixed root area.
  // Sectors are taken as 512 bytes.
  FatGeometry g = *ParseBootSector(image);
  return g.type == FatType::kFat32 ? (g.first_data_sector + (g.root_cluster - 2) * g.sectors_per_cluster) * 512
                                   : g.root_first_sector * 512;
}

void ExpectToolsReadTheLabel(const FatImage& image, const std::string& label) {
  auto fsck = testing::RunTool({"fsck.fat", "-n", image.path()});
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  // mlabel prints the label padded to 11 characters, fatlabel without padding: "NEW LABEL" has 9,
  // so two blanks are added. A label longer than 11 would make the subtraction wrap.
  std::string padded = label + std::string(11 - label.size(), ' ');
  EXPECT_EQ(MustRun({"mlabel", "-s", "-i", image.path(), "::"}), " Volume label is " + padded + "\n");
  EXPECT_EQ(MustRun({"fatlabel", image.path()}), label + "\n");
}

TEST(VolumeLabelWrite, DiskWithoutLabelGetsOneInTheFirstFreeRootSlot) {
  TempDirectory dir;
  FatImage image(dir, "fat12_no_label", 360, {"-F", "12"});
  image.Copy("GONE.TXT", "deleted, so its slot is the first free one");
  image.Copy("KEEP.TXT", "kept");
  image.Delete("GONE.TXT");
  auto before = ReadBytes(image.path());
  ASSERT_TRUE(WriteLabel(image.path(), "NEW LABEL"));
  auto after = ReadBytes(image.path());
  size_t root = RootOffset(before);
  // One whole 32-byte directory entry, plus the 11-byte label field at offset 43 of the boot
  // sector. The FAT and KEEP.TXT's entry must not change.
  ExpectChangedOnlyIn(before, after, {{root, 32}, {43, 11}});
  EXPECT_EQ(after[root + 11], kAttrVolume);
  ExpectToolsReadTheLabel(image, "NEW LABEL");
  EXPECT_EQ(MustRun({"mtype", "-i", image.path(), "::KEEP.TXT"}), "kept");
}

TEST(VolumeLabelWrite, ExistingLabelIsRenamedInPlaceLowerCaseKept) {
  TempDirectory dir;
  FatImage image(dir, "fat12_label_only_in_root", 1440, {"-F", "12"});
  image.Copy("FIRST.TXT", "1");
  image.Label("OLD");
  auto before = ReadBytes(image.path());
  size_t slot = RootOffset(before) + 32;  // after FIRST.TXT
  ASSERT_EQ(std::string(before.begin() + slot, before.begin() + slot + 3), "OLD");
  ASSERT_TRUE(WriteLabel(image.path(), "work disk"));
  // Only the 11 name bytes of the entry may change, so its attribute, date and time stay as they
  // were.
  ExpectChangedOnlyIn(before, ReadBytes(image.path()), {{slot, 11}, {43, 11}});
  ExpectToolsReadTheLabel(image, "work disk");
}

TEST(VolumeLabelWrite, Fat32BackupBootSectorGetsTheLabelToo) {
  TempDirectory dir;
  FatImage image(dir, "fat32_label", 34000, {"-F", "32", "-s", "1"});
  image.Copy("A.TXT", "a");
  auto before = ReadBytes(image.path());
  FatGeometry g = *ParseBootSector(before);
  ASSERT_NE(g.backup_boot_sector, 0u);
  size_t root = RootOffset(before);
  ASSERT_TRUE(WriteLabel(image.path(), "ARCHIVE 01"));
  // A.TXT holds the first slot, so the label takes the second. On FAT32 the boot sector's label
  // field is at 71, and the backup repeats it: with a backup in sector 6, at 6 * 512 + 71 = 3143.
  ExpectChangedOnlyIn(before, ReadBytes(image.path()),
                      {{root + 32, 32}, {71, 11}, {g.backup_boot_sector * 512 + 71, 11}});
  ExpectToolsReadTheLabel(image, "ARCHIVE 01");
}

TEST(VolumeLabelWrite, PartitionedDiskIsWrittenInsideItsPartition) {
  TempDirectory dir;
  FatImage image = testing::MakePartitionedImage(dir, "mbr_label");
  auto before = ReadBytes(image.path());
  ASSERT_TRUE(WriteLabel(image.path(), "PARTED"));
  // RootOffset needs the partition's own boot sector at the front, so it gets a copy from there
  // on; the partition's offset is then added back to its result.
  std::vector<uint8_t> boot(before.begin() + static_cast<std::ptrdiff_t>(image.offset_bytes), before.end());
  size_t root = image.offset_bytes + RootOffset(boot);
  ExpectChangedOnlyIn(before, ReadBytes(image.path()), {{root, 32}, {image.offset_bytes + 43, 11}});
  EXPECT_EQ(MustRun({"mlabel", "-s", "-i", image.MtoolsImage(), "::"}), " Volume label is PARTED     \n");
}

TEST(VolumeLabelWrite, RootWithoutFreeSlotIsLeftAlone) {
  TempDirectory dir;
  FatImage image(dir, "fat12_root_full", 360, {"-F", "12", "-r", "16"});
  // Sixteen short names use up the 16 root entries asked for with -r.
  for (int i = 0; i < 16; ++i) image.Copy("F" + std::to_string(i), "x");
  auto before = ReadBytes(image.path());
  EXPECT_FALSE(WriteLabel(image.path(), "NO ROOM"));
  EXPECT_EQ(ReadBytes(image.path()), before);
}

TEST(VolumeLabelWrite, BootSectorWithoutExtendedSignatureKeepsItsBytes) {
  TempDirectory dir;
  FatImage image(dir, "fat12_dos3_boot_sector", 360, {"-F", "12"});
  auto bytes = ReadBytes(image.path());
  bytes[38] = 0x28;  // no serial, label or type fields
  testing::WriteBytes(image.path(), bytes);
  ASSERT_TRUE(WriteLabel(image.path(), "ROOT ONLY"));
  // Offset 43 is not in the list: without the signature those bytes are no label field and must be
  // kept.
  ExpectChangedOnlyIn(bytes, ReadBytes(image.path()), {{RootOffset(bytes), 32}});
}

TEST(VolumeLabelWrite, FirstByteE5IsStoredAs05) {
  TempDirectory dir;
  FatImage image(dir, "fat12_label_e5", 360, {"-F", "12"});
  ASSERT_TRUE(WriteLabel(image.path(), "\xE5" "TUDE"));
  auto bytes = ReadBytes(image.path());
  // E5 as the first byte of a directory entry marks it deleted, so the entry holds 05 instead. The
  // boot sector has no such mark and keeps E5, and the search below must give E5 back.
  EXPECT_EQ(bytes[RootOffset(bytes)], 0x05);
  EXPECT_EQ(bytes[43], 0xE5);
  auto volume = FatVolume::Mount(OpenFileSectorDevice(image.path(), DeviceAccess::kRead));
  auto label = DosFileSearch(*volume, "*.*", kAttrVolume).Next();
  ASSERT_TRUE(label);
  EXPECT_EQ(label->name, Label("\xE5" "TUDE"));
}

TEST(VolumeLabelWrite, WriteProtectedDiskKeepsItsLabel) {
  TempDirectory dir;
  FatImage image(dir, "fat12_write_protected", 360, {"-F", "12"});
  image.Label("KEEP");
  auto before = ReadBytes(image.path());
  // Both rounds share one image and one earlier copy, so the second also relies on the first
  // having changed nothing.
  for (auto faults : {FaultySectorDevice::Faults{.writes_fail = true}, FaultySectorDevice::Faults{.fail_write = 1}}) {
    auto volume = FatVolume::Mount(std::make_unique<FaultySectorDevice>(
        OpenFileSectorDevice(image.path(), DeviceAccess::kReadWrite), faults));
    ASSERT_TRUE(volume);
    EXPECT_FALSE(volume->WriteVolumeLabel(Label("CHANGED"), kDate, kTime));
    EXPECT_EQ(ReadBytes(image.path()), before);
  }
}

}  // namespace
}  // namespace dorv::platform
