/*
 * Checks reading of ISO 9660 images as DOS volumes. A fresh image is made from a small folder for
 * each test, opened through a file descriptor, and listed and read by DOS searches. Further tests
 * damage copies of the image, or splice it into a partitioned disk image, to check that
 * OpenIsoVolume refuses a bad image whole and that the drive table prefers the CD to a FAT
 * partition on the same medium.
 */
#include "platform/iso_volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dos_file_search.h"
#include "platform/drive_table.h"
#include "platform/fat_volume.h"
#include "tests/support/cd_image.h"
#include "tests/support/drive_options.h"

namespace dorv::platform {
namespace {

using testing::TempDirectory;

// Owns one open descriptor and closes it at the end of its scope. Copying is forbidden because two
// owners would close the same number twice. If opening fails, fd() gives -1.
class Descriptor {
 public:
  explicit Descriptor(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::vector<std::string> Names(Volume& volume, const std::string& path, uint8_t mask = 0x37) {
  std::vector<std::string> names;
  DosFileSearch search(volume, path, mask);
  while (auto entry = search.Next()) names.push_back(DottedName(entry->name) + "|" + entry->long_name);
  // Next also ends the loop when the search breaks off, so this check tells a short listing from a
  // failed one.
  EXPECT_FALSE(search.failed()) << path;
  return names;
}

// Each way to fail gives its own text in parentheses, so a failed comparison shows which step went
// wrong. The buffer has the size of the whole file, and the result is cut to what was really read.
std::string Contents(Volume& volume, const std::string& path, uint64_t offset = 0) {
  DosFileSearch search(volume, path, 0x27);
  if (!search.Next()) return "(none)";
  auto file = search.OpenMatch();
  if (!file) return "(unopened)";
  std::vector<uint8_t> bytes(file->Size());
  auto got = file->ReadAt(offset, bytes);
  if (!got) return "(failed)";
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*got));
}

class IsoVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.File("cd");
    std::filesystem::create_directories(folder_ + "/Program Files/Deeper Folder");
    testing::WriteWholeFile(folder_ + "/A rather long file name.document", "long");
    testing::WriteWholeFile(folder_ + "/README.TXT", "read me");
    // At 5003 bytes the file spans three 2048-byte sectors, and its different ending shows whether
    // a read reached the right place.
    testing::WriteWholeFile(folder_ + "/Program Files/Deeper Folder/setup file.exe", std::string(5000, 'x') + "end");
    iso_ = dir_.File("disc.iso");
    testing::MakeCdImage(folder_, iso_, "  Dorv test disc 2027  ");
  }

  TempDirectory dir_;
  std::string folder_;
  std::string iso_;
};

TEST_F(IsoVolumeTest, TheTreeHasTheLongNamesAndTheLabelIsTheVolumeIdentifier) {
  Descriptor cd(iso_);
  ASSERT_TRUE(LooksLikeIso(cd.fd()));
  auto volume = OpenIsoVolume(cd.fd());
  ASSERT_TRUE(volume);
  EXPECT_EQ(Names(*volume, "*.*"), (std::vector<std::string>{"ARATHE~1.DOC|A rather long file name.document",
                                                               "PROGRA~1|Program Files", "README.TXT|README.TXT"}));
  EXPECT_EQ(Names(*volume, "PROGRA~1\\DEEPER~1\\*.*"), std::vector<std::string>{"SETUPF~1.EXE|setup file.exe"});
  // The spaces around the identifier are trimmed, then 11 characters are kept: "DORV TEST D",
  // shown with a dot after the eighth. A label has no long name, so nothing follows the bar.
  EXPECT_EQ(Names(*volume, "*.*", kAttrVolume), std::vector<std::string>{"DORV TES.T D|"});
  EXPECT_EQ(volume->FreeBytes(), 0u);
  EXPECT_TRUE(volume->IsHostDirectory());  // so its label is never written
  EXPECT_EQ(IsoVolumeName(std::string("\0 CD \0", 6)), "CD");
  EXPECT_EQ(IsoVolumeName("    "), "");
}

TEST_F(IsoVolumeTest, FilesReadAtAnyOffsetAfterTheCallersDescriptorIsClosed) {
  std::shared_ptr<Volume> volume;
  {
    Descriptor cd(iso_);
    // The descriptor closes at the end of this block, so the volume must keep its own way to the
    // image for the reads that follow.
    volume = OpenIsoVolume(cd.fd());
  }
  ASSERT_TRUE(volume);
  EXPECT_EQ(Contents(*volume, "README.TXT"), "read me");
  DosFileSearch search(*volume, "PROGRA~1\\DEEPER~1\\SETUPF~1.EXE", 0x27);
  ASSERT_TRUE(search.Next());
  auto file = search.OpenMatch();
  ASSERT_TRUE(file);
  ASSERT_EQ(file->Size(), 5003u);
  std::vector<uint8_t> bytes(10);
  // Only 5 of the 10 bytes asked for remain after offset 4998: two of the x's and "end".
  EXPECT_EQ(file->ReadAt(4998, bytes), 5u);  // ahead, then behind: the file starts again
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "xxend");
  EXPECT_EQ(file->ReadAt(0, bytes), 10u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(10, 'x'));
  // An offset past the end gives 0 bytes, not a failed read.
  EXPECT_EQ(file->ReadAt(6000, bytes), 0u);
}

// Cut or damaged images are refused whole rather than listed in part.
TEST_F(IsoVolumeTest, CutAndDamagedImagesAreNotRead) {
  const std::vector<uint8_t> whole = testing::ReadBytes(iso_);
  // The primary volume descriptor is in sector 16, at 16 * 2048 = 32768. Its root directory record
  // starts at byte 156, with the sector number two bytes in. Only the low 16 bits are read, which
  // is enough for an image of fewer than 65536 sectors.
  const uint32_t root_sector = whole[32768 + 158] | (whole[32768 + 159] << 8);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"cut in the descriptor", [](auto& bytes) { bytes.erase(bytes.begin() + 32770, bytes.end()); }},
      {"cut after the root directory",
       [&](auto& bytes) { bytes.resize(size_t{root_sector} * 2048 + 2048); }},
      {"cut by one sector", [](auto& bytes) { bytes.resize(std::max<size_t>(bytes.size(), 2048) - 2048); }},
      {"root directory overwritten",
       [&](auto& bytes) {
         for (size_t i = 0; i < 2048; ++i) bytes.at(root_sector * 2048 + i) = 0xFF;
       }},
      {"root length of 4 GB",  // which the reader would allocate at once
       [](auto& bytes) {
         // The bytes 00 F8 FF FF, lowest first, make 0xFFFFF800, which is 4 GB less one sector and
         // still a whole number of sectors.
         for (int i = 0; i < 4; ++i) bytes[32768 + 166 + i] = i == 0 ? 0x00 : i == 1 ? 0xF8 : 0xFF;
       }},
      {"block size zero", [](auto& bytes) { bytes[32768 + 128] = bytes[32768 + 129] = 0; }},
      {"not a primary descriptor", [](auto& bytes) { bytes[32768] = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an undamaged copy, so the damages do not add up.
    std::vector<uint8_t> bytes = whole;
    c.damage(bytes);
    const std::string path = dir_.File("damaged.iso");
    testing::WriteBytes(path, bytes);
    Descriptor cd(path);
    EXPECT_FALSE(OpenIsoVolume(cd.fd()));
  }
  testing::WriteBytes(dir_.File("short"), std::vector<uint8_t>(100));
  Descriptor short_file(dir_.File("short"));
  // A file of 100 bytes ends long before the descriptor at 32768, so it is not even taken for an
  // ISO image.
  EXPECT_FALSE(LooksLikeIso(short_file.fd()));
  EXPECT_FALSE(OpenIsoVolume(short_file.fd()));
}

// Damaged trees that once sent the CD reader round a loop for ever, or had it
// allocate 4 GB; given from their first volume descriptor on.
TEST_F(IsoVolumeTest, ATreeTheReaderLoopsInEndsNotReady) {
  for (const char* name : {"tree_loop", "entry_loop", "root_length_4g"}) {
    SCOPED_TRACE(name);
    // The stored samples begin at the first volume descriptor, so 32768 zero bytes in front put it
    // back at its place in the image.
    std::vector<uint8_t> bytes(32768);
    const std::vector<uint8_t> rest = testing::ReadBytes(std::string(DORV_FUZZ_CORPUS) + "/iso_volume/" + name);
    ASSERT_FALSE(rest.empty());
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    testing::WriteBytes(dir_.File("loop.iso"), bytes);
    Descriptor cd(dir_.File("loop.iso"));
    // The image must be recognized first; otherwise the refusal below would say nothing about its
    // tree.
    ASSERT_TRUE(LooksLikeIso(cd.fd()));
    EXPECT_FALSE(OpenIsoVolume(cd.fd()));
  }
}

// A hybrid CD carries an MBR with a FAT partition in its system area: the drive
// still reads it as the CD, and a damaged CD is not taken for its partition.
TEST_F(IsoVolumeTest, AHybridCdIsReadAsTheCdInTheDrive) {
  testing::FatImage hybrid = testing::MakePartitionedImage(dir_, "hybrid.iso");
  hybrid.Copy("FAT.TXT", "fat side");
  const std::vector<uint8_t> cd = testing::ReadBytes(iso_);
  // The CD's data must end before the partition begins, or patching it in would overwrite the FAT
  // side.
  ASSERT_LT(cd.size(), hybrid.offset_bytes);
  // The first 32768 bytes are left alone, because the MBR that leads to the partition is there.
  testing::PatchBytes(hybrid.path(), 32768, std::vector<uint8_t>(cd.begin() + 32768, cd.end()));
  // Shows that the FAT side really can be mounted, so reading the CD below is a choice and not the
  // only way left.
  ASSERT_TRUE(FatVolume::Mount(OpenFileSectorDevice(hybrid.path(), DeviceAccess::kRead)));

  DriveTable table(MapEnvironment({{"DORV_DRIVE_A", hybrid.path()}}), testing::NoFloppies());
  auto volume = table.Open('A');
  ASSERT_TRUE(volume);
  EXPECT_EQ(Names(*volume, "*.*", kAttrVolume), std::vector<std::string>{"DORV TES.T D|"});
  EXPECT_EQ(Contents(*volume, "README.TXT"), "read me");
  EXPECT_FALSE(table.CurrentSource('A')->fault);

  testing::PatchBytes(hybrid.path(), 32768 + 128, {0, 0});  // the CD's block size
  // The partition is still intact at this point, yet the drive must report a fault instead of
  // falling back to it.
  EXPECT_FALSE(table.Open('A'));
  auto fault = table.CurrentSource('A')->fault;
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->kind, SourceFault::Kind::kNotFat);
}

}  // namespace
}  // namespace dorv::platform
