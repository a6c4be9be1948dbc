/*
 * These tests check FAT volumes as read through sector devices, first on images written by outside
 * tools and then on images damaged on purpose. A device over a file or over bytes in memory is
 * mounted, directory entries are found with DosFileSearch, and file contents are read through the
 * volume. Healthy images are judged against fsck.fat, which gives an independent count of used and
 * total clusters. Damaged ones are edited byte by byte and must fail in a bounded way: no volume,
 * no count, a failed read or a search that reports failure. Tests that change an image by its FAT
 * mount it only afterwards, save for one that cuts the file under a mounted volume.
 */
#include "platform/fat_volume.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dos_file_search.h"
#include "tests/support/fat_image.h"

namespace dorv::platform {
namespace {

using testing::FatImage;
using testing::TempDirectory;

// The volume takes over the device, so the caller has only the volume to keep. Null means the
// image didn't mount.
std::shared_ptr<FatVolume> MountFile(const std::string& path) {
  return FatVolume::Mount(OpenFileSectorDevice(path, DeviceAccess::kRead));
}

// Takes the bytes by value, so a test can go on changing its own copy after the mount.
std::shared_ptr<FatVolume> MountBytes(std::vector<uint8_t> bytes) {
  return FatVolume::Mount(std::make_unique<MemorySectorDevice>(std::move(bytes)));
}

// Names come in the order of their slots. The default mask is 0x27 with the directory bit 10h
// added, so folders are listed too. A walk that fails midway gives just the names before the
// failure, so tests about failure use the search directly.
std::vector<std::string> Names(FatVolume& volume, const std::string& path, uint8_t mask = 0x37) {
  std::vector<std::string> names;
  DosFileSearch search(volume, path, mask);
  while (auto entry = search.Next()) names.push_back(DottedName(entry->name));
  return names;
}

// No value stands for a file that isn't found as well as for one that can't be read in full, so a
// test expecting it should know that the file is listed.
std::optional<std::string> Contents(FatVolume& volume, const std::string& path) {
  auto entry = DosFileSearch(volume, path, 0x27).Next();
  if (!entry) return std::nullopt;
  auto file = volume.OpenFile(*entry);
  std::string bytes(file->Size(), '\0');
  auto read = file->ReadAt(0, std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
  if (!read || *read != bytes.size()) return std::nullopt;
  return bytes;
}

// Where the slot of an 11-byte directory name lies in an image.
size_t SlotOffset(const std::vector<uint8_t>& image, const std::string& name) {
  // The first match is taken, so the 11 padded bytes must not occur ahead of the slot that is
  // wanted.
  auto at = std::search(image.begin(), image.end(), name.begin(), name.end());
  EXPECT_NE(at, image.end()) << name;
  return static_cast<size_t>(at - image.begin());
}

// Writes the low byte first and drops bits beyond the width: 513 (0201h) at width 2 becomes 01h
// 02h. The caller sees to it that the bytes lie inside the vector.
void PutLe(std::vector<uint8_t>& bytes, size_t offset, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Sets a FAT12 entry in every copy of the FAT.
void SetFat12(std::vector<uint8_t>& image, const FatGeometry& g, uint32_t cluster, uint32_t value) {
  for (uint32_t copy = 0; copy < g.fat_count; ++copy) {
    // An entry takes a byte and a half. Clusters 4 and 5 start at bytes 6 and 7 of the FAT and
    // share byte 7.
    size_t offset = (g.reserved_sectors + copy * g.sectors_per_fat) * g.bytes_per_sector + cluster + cluster / 2;
    uint32_t pair = image[offset] | (image[offset + 1] << 8);
    // An odd cluster has the upper 12 bits of its pair and an even one the lower 12; the other 4
    // bits belong to the neighbour and are kept. Setting cluster 5 to ABCh turns a pair of 123Fh
    // into ABCFh.
    pair = (cluster & 1) ? (pair & 0x000F) | (value << 4) : (pair & 0xF000) | (value & 0xFFF);
    PutLe(image, offset, pair, 2);
  }
}

std::pair<uint32_t, uint32_t> FsckClusters(const std::string& path) {
  // The summary line ends "N files, used/total clusters".
  std::string report = testing::RunTool({"fsck.fat", "-n", path}).output;
  // Parsed from the end backwards, since the text before the summary varies: "7 files, 91/354
  // clusters" gives 91 and 354. A search that starts from a failed one runs over the whole report,
  // so all three results are checked before use.
  size_t end = report.rfind(" clusters");
  size_t slash = report.rfind('/', end);
  size_t start = report.rfind(' ', slash);
  if (end == std::string::npos || slash == std::string::npos || start == std::string::npos) {
    ADD_FAILURE() << report;
    return {0, 0};
  }
  return {static_cast<uint32_t>(std::stoul(report.substr(start + 1, slash - start - 1))),
          static_cast<uint32_t>(std::stoul(report.substr(slash + 1, end - slash - 1)))};
}

TEST(FatVolume, ReadsWhatTheToolsWroteOnEveryKindOfImage) {
  struct Case {
    const char* name;
    unsigned size_kb;
    std::vector<std::string> options;
    FatType type;
  };
  // The FAT32 image has 68000 sectors of 512 bytes. With one sector a cluster that leaves more
  // than the 65525 clusters FAT32 needs; larger clusters would make it too small for the type.
  const Case cases[] = {
      {"fat12_360k", 360, {"-F", "12"}, FatType::kFat12},
      {"fat12_1440k", 1440, {"-F", "12"}, FatType::kFat12},
      {"fat16_16m", 16384, {"-F", "16"}, FatType::kFat16},
      {"fat32_34m", 34000, {"-F", "32", "-s", "1"}, FatType::kFat32},
      {"fat16_4k_sectors", 16384, {"-F", "16", "-S", "4096", "-s", "1"}, FatType::kFat16},
  };
  TempDirectory dir;
  // That is 69 clusters on the 360K image, where a cluster has 1024 bytes, and 137 on the FAT32
  // one with its 512.
  std::string big(70000, 'x');  // spans many clusters
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FatImage image(dir, c.name, c.size_kb, c.options);
    image.Copy("SMALL.TXT", "hello");
    image.Copy("BIG.DAT", big);
    image.MakeDirectory("DOCS");
    image.Copy("DOCS/INNER.TXT", "inside");
    auto volume = MountFile(image.path());
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->geometry().type, c.type);
    auto [used, total] = FsckClusters(image.path());
    EXPECT_EQ(volume->geometry().cluster_count, total);
    EXPECT_EQ(volume->FreeClusterCount(), total - used);
    // The order is that in which the entries were made. The root has no dot entries, while a
    // subdirectory starts with its two.
    EXPECT_EQ(Names(*volume, "*.*"), (std::vector<std::string>{"SMALL.TXT", "BIG.DAT", "DOCS"}));
    EXPECT_EQ(Names(*volume, "\\DOCS\\*.*"), (std::vector<std::string>{".", "..", "INNER.TXT"}));
    EXPECT_EQ(Contents(*volume, "SMALL.TXT"), "hello");
    EXPECT_EQ(Contents(*volume, "BIG.DAT"), big);
    // Forward slashes separate parts of a path as well as the backslashes above.
    EXPECT_EQ(Contents(*volume, "DOCS/INNER.TXT"), "inside");
  }
}

// On FAT12 and FAT16 the root is a fixed area, but on FAT32 it is a chain of clusters. Forty
// entries at 16 a cluster need at least three, so the walk has to follow links.
TEST(FatVolume, Fat32RootDirectorySpansClusters) {
  TempDirectory dir;
  FatImage image(dir, "fat32_dir_spans_clusters", 34000, {"-F", "32", "-s", "1"});  // 16 slots a cluster
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    expected.push_back("FILE" + std::to_string(i) + ".TXT");
    image.Copy(expected.back(), std::to_string(i));
  }
  auto volume = MountFile(image.path());
  ASSERT_TRUE(volume);
  EXPECT_EQ(Names(*volume, "*.*"), expected);
  EXPECT_EQ(Contents(*volume, "FILE39.TXT"), "39");
}

TEST(FatVolume, MbrDiskGivesItsFirstFatPartition) {
  TempDirectory dir;
  FatImage image = testing::MakePartitionedImage(dir, "mbr_first_fat_partition");
  image.Copy("PART.TXT", "in the partition");
  // Sector 0 holds the partition table here, not a boot sector, so every position in the volume
  // must count from the start of the partition. Reading the file back shows that they do.
  auto volume = MountFile(image.path());
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->geometry().type, FatType::kFat16);
  EXPECT_EQ(Contents(*volume, "PART.TXT"), "in the partition");
}

// The image must have at least 512 bytes.
std::vector<uint8_t> BootSectorOf(const std::vector<uint8_t>& image) {
  return std::vector<uint8_t>(image.begin(), image.begin() + 512);
}

TEST(BootSector, EachBadFieldIsRejectedByName) {
  struct Case {
    bool fat32;
    size_t offset;
    uint32_t value;
    int width;
    const char* problem;
  };
  // Each row spoils one field, given by its byte offset in the boot sector. With a FAT of 1
  // sector, for example, there is room for 341 entries of 12 bits, fewer than a 1440K volume has
  // clusters. The flags 83h name FAT 3 as the active one, where the image has fewer.
  const Case cases[] = {
      {false, 11, 0, 2, "bytes per sector is not 512, 1024, 2048 or 4096"},
      {false, 11, 513, 2, "bytes per sector is not 512, 1024, 2048 or 4096"},
      {false, 13, 0, 1, "sectors per cluster is not a power of two"},
      {false, 13, 3, 1, "sectors per cluster is not a power of two"},
      {false, 14, 0, 2, "there are no reserved sectors"},
      {false, 16, 0, 1, "the number of FATs is not 1 or 2"},
      {false, 16, 200, 1, "the number of FATs is not 1 or 2"},
      {false, 17, 0, 2, "there are no root directory slots"},
      {false, 19, 0, 2, "the total number of sectors is 0"},
      {false, 21, 0x12, 1, "the media byte is not F0h or F8h-FFh"},
      {false, 22, 0xFFFF, 2, "the data area starts past the end of the volume"},
      {false, 22, 1, 2, "the FAT is too small for the clusters"},
      {false, 19, 9, 2, "the data area starts past the end of the volume"},
      {true, 17, 512, 2, "a FAT32 boot sector gives root directory slots"},
      {true, 36, 0, 4, "sectors per FAT is 0"},
      {true, 40, 0x83, 2, "the active FAT does not exist"},
      {true, 42, 1, 2, "the FAT32 version is not 0"},
      {true, 44, 0, 4, "the root directory cluster is out of range"},
      {true, 44, 0x0FFFFFF0, 4, "the root directory cluster is out of range"},
      {true, 32, 0x00FFFFFF, 4, "the FAT is too small for the clusters"},
      {true, 32, 0xFFFFFFFF, 4, "there are too many clusters for FAT32"},
  };
  TempDirectory dir;
  FatImage fat12(dir, "fat12", 1440, {"-F", "12"});
  FatImage fat32(dir, "fat32", 34000, {"-F", "32", "-s", "1"});
  const std::vector<uint8_t> good12 = BootSectorOf(testing::ReadBytes(fat12.path()));
  const std::vector<uint8_t> good32 = BootSectorOf(testing::ReadBytes(fat32.path()));
  // Both sectors must parse untouched, or a rejection below could have a cause other than the
  // changed field.
  ASSERT_TRUE(ParseBootSector(good12));
  ASSERT_TRUE(ParseBootSector(good32));
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so that no earlier damage adds up.
    std::vector<uint8_t> sector = c.fat32 ? good32 : good12;
    PutLe(sector, c.offset, c.value, c.width);
    std::string problem;
    EXPECT_FALSE(ParseBootSector(sector, &problem)) << c.problem;
    EXPECT_EQ(problem, c.problem) << "offset " << c.offset << " value " << c.value;
  }
}

TEST(BootSector, FloppyWithoutBpbIsKnownByTheMediaByteOfItsFat) {
  struct Case {
    uint8_t media;
    uint32_t kilobytes;  // 0: not a floppy this platform reads
    uint32_t root_entries;
  };
  const Case cases[] = {{0xFE, 160, 64}, {0xFC, 180, 64}, {0xFF, 320, 112}, {0xFD, 360, 112}, {0xF9, 0, 0},
                        {0xF0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    // One size serves all the cases, as the largest format accepted here is 360K; the smaller ones
    // leave the rest unused.
    std::vector<uint8_t> disk(360 * 1024, 0);  // sector 0 holds no BPB
    // With one boot sector the first FAT starts at byte 512. Its first entries are the media byte
    // followed by FFh bytes, which is all there is to tell the format by.
    disk[512] = c.media;
    disk[513] = disk[514] = 0xFF;
    auto volume = MountBytes(disk);
    ASSERT_EQ(volume != nullptr, c.kilobytes != 0);
    if (!volume) continue;
    const FatGeometry& g = volume->geometry();
    // For FDh this is 720 sectors, or 360K.
    EXPECT_EQ(g.total_sectors * 512, c.kilobytes * 1024);
    EXPECT_EQ(g.root_entries, c.root_entries);
    // Offset 0 says that the boot sector has no label field to read or write.
    EXPECT_EQ(g.boot_label_offset, 0u);
    // The root is all zero bytes, and a slot that starts with zero ends the directory.
    EXPECT_EQ(Names(*volume, "*.*"), std::vector<std::string>{});
  }
}

// Each test gets a healthy image as bytes in memory, along with the places worth damaging: the
// slot of FILE.TXT and the first clusters of the file and the folder. Tests alter the bytes and
// mount the result, and the file on disk stays as it was.
class HostileImage : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = std::make_unique<FatImage>(dir_, "hostile", 360, std::vector<std::string>{"-F", "12"});
    image_->Copy("FILE.TXT", std::string(3000, 'f'));  // 3 clusters of 1024 bytes
    image_->MakeDirectory("FULL");
    // Thirty files and the two dot entries make 32 slots of 32 bytes, exactly 1024. The cluster
    // has no end marker left, so a walk of the folder must look at the FAT for what follows.
    for (int i = 0; i < 30; ++i) image_->Copy("FULL/F" + std::to_string(i), "x");  // with . and .. one cluster
    bytes_ = testing::ReadBytes(image_->path());
    geometry_ = *ParseBootSector(bytes_);
    file_slot_ = SlotOffset(bytes_, "FILE    TXT");
    // A slot keeps the low half of the first cluster at byte 26 and the file size at byte 28, both
    // low byte first.
    file_cluster_ = bytes_[file_slot_ + 26] | (bytes_[file_slot_ + 27] << 8);
    size_t full_slot = SlotOffset(bytes_, "FULL       ");
    full_cluster_ = bytes_[full_slot + 26] | (bytes_[full_slot + 27] << 8);
  }

  // Declared ahead of the image so that it is destroyed after it, since the image lies in this
  // directory.
  TempDirectory dir_;
  std::unique_ptr<FatImage> image_;
  std::vector<uint8_t> bytes_;
  FatGeometry geometry_;
  size_t file_slot_ = 0;
  uint32_t file_cluster_ = 0;
  uint32_t full_cluster_ = 0;
};

TEST_F(HostileImage, ChainThatLoopsFailsTheReadSoonAfterComingRound) {
  // The file was copied to an empty volume, so its clusters follow one another. Linking the third
  // back to the first makes a chain of three that never ends.
  SetFat12(bytes_, geometry_, file_cluster_ + 2, file_cluster_);
  PutLe(bytes_, file_slot_ + 28, 0xFFFFFFF0, 4);  // a size that only a loop could fill
  auto volume = MountBytes(bytes_);
  ASSERT_TRUE(volume);
  auto file = volume->OpenFile(*DosFileSearch(*volume, "FILE.TXT", 0x27).Next());
  std::vector<uint8_t> cluster(1024);
  int reads = 0;
  while (file->ReadAt(uint64_t{1024} * reads, cluster) && reads < 100) ++reads;
  EXPECT_GE(reads, 3);
  EXPECT_LT(reads, 12);
}

TEST_F(HostileImage, DirectoryChainThatLoopsFailsTheWalk) {
  // The folder's only cluster now names itself as the next one.
  SetFat12(bytes_, geometry_, full_cluster_, full_cluster_);
  auto volume = MountBytes(bytes_);
  ASSERT_TRUE(volume);
  DosFileSearch search(*volume, "FULL\\*.*", 0x37);
  int found = 0;
  while (search.Next()) ++found;
  // Next gives nothing both at a proper end and on damage, so only failed() tells the two apart.
  EXPECT_TRUE(search.failed());
  EXPECT_EQ(found, 32);  // the one cluster, given once
}

TEST_F(HostileImage, LinkOutOfRangeOrFreeFailsTheRead) {
  // In turn a free entry, a reserved number, a cluster beyond the end of this small volume, and
  // the mark for a bad cluster. None can continue a file.
  for (uint32_t bad : {0u, 1u, 0xFF0u, 0xFF7u}) {
    // A copy for each round, so that one bad link doesn't hide the next.
    std::vector<uint8_t> bytes = bytes_;
    SetFat12(bytes, geometry_, file_cluster_, bad);
    auto volume = MountBytes(bytes);
    ASSERT_TRUE(volume);
    EXPECT_EQ(Contents(*volume, "FILE.TXT"), std::nullopt) << bad;
  }
  PutLe(bytes_, file_slot_ + 26, 0xFF0, 2);  // first cluster past the last
  EXPECT_EQ(Contents(*MountBytes(bytes_), "FILE.TXT"), std::nullopt);
}

TEST_F(HostileImage, FileLongerThanItsChainReadsUpToWhereTheChainEnds) {
  // The chain holds 3072 bytes while the slot now claims 5000. The read at 2048 still finds the
  // third cluster, but the one at 3072 is within the claimed size with no cluster behind it, so it
  // fails and doesn't pass for the end of the file.
  PutLe(bytes_, file_slot_ + 28, 5000, 4);
  auto volume = MountBytes(bytes_);
  auto entry = DosFileSearch(*volume, "FILE.TXT", 0x27).Next();
  ASSERT_TRUE(entry);
  auto file = volume->OpenFile(*entry);
  std::vector<uint8_t> out(1024);
  EXPECT_EQ(file->ReadAt(2048, out), 1024u);
  EXPECT_EQ(file->ReadAt(3072, out), std::nullopt);
}

TEST_F(HostileImage, ImageCutShort) {
  // The boot sector and one sector of FAT are left, which isn't enough to mount.
  std::vector<uint8_t> in_fat(bytes_.begin(), bytes_.begin() + 2 * 512);
  EXPECT_FALSE(MountBytes(in_fat));
  // Two sectors of data remain, one cluster of 1024 bytes. The root directory is complete, so both
  // names are listed, but the file needs three clusters and can't be read.
  std::vector<uint8_t> in_data(bytes_.begin(), bytes_.begin() + (geometry_.first_data_sector + 2) * 512);
  auto volume = MountBytes(in_data);
  ASSERT_TRUE(volume);
  EXPECT_EQ(Names(*volume, "*.*"), (std::vector<std::string>{"FILE.TXT", "FULL"}));
  EXPECT_EQ(Contents(*volume, "FILE.TXT"), std::nullopt);
}

// The count reads the FAT in large buffers; the small ones (1 gives three sectors)
// put buffer ends, and a partial last buffer, all over each FAT.
const size_t kCountBuffers[] = {FatVolume::kFreeCountBufferBytes, 1, 7000};

struct CountCase {
  const char* name;
  unsigned size_kb;
  std::vector<std::string> options;
};
// The last test for the count takes the final case by its index, 4, and needs its large FAT, so a
// new case belongs after it.
const CountCase kCountCases[] = {
    {"fat12_1440k", 1440, {"-F", "12"}},
    {"fat16_16m", 16384, {"-F", "16"}},
    {"fat16_4k_sectors", 16384, {"-F", "16", "-S", "4096", "-s", "1"}},
    {"fat32_34m", 34000, {"-F", "32", "-s", "1"}},
    {"fat32_fat_of_many_buffers", 200000, {"-F", "32", "-s", "1"}},  // 1.6 MB of FAT
};

TEST(FreeClusterCount, AgreesWithFsckWhateverTheBuffer) {
  TempDirectory dir;
  for (const CountCase& c : kCountCases) {
    SCOPED_TRACE(c.name);
    FatImage image(dir, c.name, c.size_kb, c.options);
    image.Copy("A.DAT", std::string(40000, 'a'));
    image.Copy("GONE.DAT", std::string(3000, 'g'));
    image.MakeDirectory("DOCS");
    image.Copy("DOCS/C.DAT", std::string(70000, 'c'));
    image.Delete("GONE.DAT");  // free clusters amid used ones
    auto volume = MountFile(image.path());
    ASSERT_TRUE(volume);
    // All writing to the image is done by now, so the volume and fsck look at the same FAT.
    auto [used, total] = FsckClusters(image.path());
    for (size_t buffer : kCountBuffers) EXPECT_EQ(volume->FreeClusterCount(buffer), total - used) << buffer;
  }
}

// Every entry to the last one counts, FAT12's packed halves apart, and a FAT32
// entry whose only bits are the four reserved ones is free.
TEST(FreeClusterCount, CountsEveryEntryOfAFatFilledByHand) {
  TempDirectory dir;
  for (const CountCase& c : kCountCases) {
    SCOPED_TRACE(c.name);
    FatImage image(dir, c.name, c.size_kb, c.options);
    auto volume = MountFile(image.path());
    ASSERT_TRUE(volume);
    const FatGeometry g = volume->geometry();
    const uint64_t fat_bytes = uint64_t{g.sectors_per_fat} * g.bytes_per_sector;
    // Just the reserved sectors and the FATs are read and later written back, which spares copying
    // the data area of a 200 MB image.
    std::vector<uint8_t> bytes = testing::ReadBytes(image.path(), g.reserved_sectors * g.bytes_per_sector + g.fat_count * fat_bytes);
    // The 4 has no effect for FAT12, whose entries go through SetFat12.
    const int width = g.type == FatType::kFat16 ? 2 : 4;
    // Zero is free and the other values have bits in different places, so a test of only part of
    // an entry would miscount. As five is odd, every value falls on both halves of a FAT12 pair.
    const uint32_t patterns[3][5] = {{0, 0x001, 0x800, 0xFF7, 0x00F},
                                     {0, 0x0001, 0x8000, 0xFFF7, 0x0100},
                                     {0, 0x00000001, 0x08000000, 0x0FFFFFF7, 0xF0000000}};
    // The type is the row number, so the rows must stay in the order of the FatType values.
    const auto& pattern = patterns[static_cast<int>(g.type)];
    uint32_t expected = 0;
    // Clusters are numbered from 2, so 354 of them end at 355.
    const uint32_t last = g.cluster_count + 1;
    for (uint32_t cluster = 2; cluster <= last; ++cluster) {
      // Both ends are free, so a count that starts one entry late or stops one early comes out too
      // low.
      uint32_t value = cluster == last ? 0 : pattern[(cluster - 2) % 5];  // the first free too
      // The mask drops the four reserved bits of FAT32, which makes F0000000h free. Values for the
      // other types fit below it and are unchanged.
      if ((value & 0x0FFFFFFF) == 0) ++expected;
      if (g.type == FatType::kFat12) {
        SetFat12(bytes, g, cluster, value);
        continue;
      }
      for (uint32_t copy = 0; copy < g.fat_count; ++copy) {
        PutLe(bytes, (g.reserved_sectors + copy * g.sectors_per_fat) * g.bytes_per_sector + cluster * width, value, width);
      }
    }
    testing::PatchBytes(image.path(), 0, bytes);
    // Mounted again, so that the count comes from the FAT just written.
    volume = MountFile(image.path());
    ASSERT_TRUE(volume);
    for (size_t buffer : kCountBuffers) EXPECT_EQ(volume->FreeClusterCount(buffer), expected) << buffer;
  }
}

TEST(FreeClusterCount, FatThatCannotBeReadToItsEndGivesNoCount) {
  TempDirectory dir;
  const CountCase& c = kCountCases[4];
  FatImage image(dir, c.name, c.size_kb, c.options);
  image.Copy("A.DAT", "a");
  // Read 1 is the boot sector, then come the buffers of the FAT.
  for (uint64_t fail : {2, 3}) {
    auto volume = FatVolume::Mount(std::make_unique<FaultySectorDevice>(
        OpenFileSectorDevice(image.path(), DeviceAccess::kRead), FaultySectorDevice::Faults{.fail_read = fail}));
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->FreeBytes(), std::nullopt) << fail;
  }
  // An image cut short inside its FAT while it is mounted.
  auto volume = MountFile(image.path());
  ASSERT_TRUE(volume);
  const FatGeometry& g = volume->geometry();
  // Makes sure that the FAT takes more than one buffer, without which read 3 above would never
  // happen.
  ASSERT_GT(uint64_t{g.cluster_count} * 4, FatVolume::kFreeCountBufferBytes);
  // The count works before the cut, so its absence afterwards is due to the cut. It also shows
  // that the earlier number isn't handed out again.
  ASSERT_TRUE(volume->FreeClusterCount());
  // The cut falls halfway through the first FAT. The mounted volume has the same file open and
  // meets the new end as it reads.
  ASSERT_EQ(::truncate(image.path().c_str(), (g.reserved_sectors + g.sectors_per_fat / 2) * g.bytes_per_sector), 0);
  EXPECT_EQ(volume->FreeClusterCount(), std::nullopt);
  EXPECT_EQ(volume->FreeClusterCount(1), std::nullopt);
}

TEST(FatVolume, FullRootWithoutEndMarkerEndsWithItsArea) {
  TempDirectory dir;
  FatImage image(dir, "root_without_end_marker", 360, {"-F", "12", "-r", "16"});
  // Sixteen files fill all sixteen slots, so no zero slot marks the end. The walk must stop at the
  // edge of the root area and treat that as a normal end.
  for (int i = 0; i < 16; ++i) image.Copy("F" + std::to_string(i), "x");
  auto volume = MountFile(image.path());
  ASSERT_TRUE(volume);
  ASSERT_EQ(volume->geometry().root_entries, 16u);
  DosFileSearch search(*volume, "*.*", 0x27);
  int found = 0;
  while (search.Next()) ++found;
  EXPECT_EQ(found, 16);
  EXPECT_FALSE(search.failed());
}

TEST(SectorDevice, FailingReadsReachTheCaller) {
  TempDirectory dir;
  FatImage image(dir, "failing", 360, {"-F", "12"});
  image.Copy("A.TXT", "a");
  auto device = OpenFileSectorDevice(image.path(), DeviceAccess::kRead);
  ASSERT_TRUE(device);
  std::vector<uint8_t> sector(512);
  // 360K makes 720 sectors of 512 bytes, numbered 0 to 719.
  EXPECT_TRUE(device->Read(719, sector));
  EXPECT_FALSE(device->Read(720, sector));  // past the end of a 360K image
  EXPECT_FALSE(FatVolume::Mount(std::make_unique<FaultySectorDevice>(
      OpenFileSectorDevice(image.path(), DeviceAccess::kRead), FaultySectorDevice::Faults{.fail_read = 1})));
  // Read 1 the boot sector, 2 the first block of the root.
  auto volume = FatVolume::Mount(std::make_unique<FaultySectorDevice>(
      OpenFileSectorDevice(image.path(), DeviceAccess::kRead), FaultySectorDevice::Faults{.fail_read = 2}));
  // Mounting succeeds because it hasn't touched the root yet; the error comes up at the first step
  // of the search.
  ASSERT_TRUE(volume);
  DosFileSearch search(*volume, "*.*", 0x27);
  EXPECT_FALSE(search.Next());
  // Without this flag the unreadable root would look like an empty one.
  EXPECT_TRUE(search.failed());
  EXPECT_FALSE(OpenFileSectorDevice(dir.path(), DeviceAccess::kRead));  // a directory is no device
}

}  // namespace
}  // namespace dorv::platform
