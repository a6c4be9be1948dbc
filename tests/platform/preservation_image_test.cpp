// Preservation images made by libdsk's own dsktrans from FAT images made by
// mkfs.fat and mtools: what Dorv reads through libdsk must be the raw image's
// sectors, and the file must never change.
#include "platform/preservation_image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "platform/dos_file_search.h"
#include "platform/drive_table.h"
#include "platform/fat_volume.h"
#include "tests/support/fat_image.h"
#include "tests/support/drive_options.h"

namespace dorv::platform {
namespace {

using testing::FatImage;
using testing::MustRun;
using testing::ReadBytes;
using testing::TempDirectory;
using testing::WriteBytes;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(DetectPreservationImage, KnowsEachFormatByItsSignatureOnly) {
  const struct {
    std::string head;
    std::optional<PreservationFormat> format;
  } cases[] = {
      {"IMD 1.18: 03/01/2027", PreservationFormat::kImd},
      {std::string("TD\0\x15", 4), PreservationFormat::kTeleDisk},
      {std::string("td\0\x15", 4), PreservationFormat::kTeleDisk},
      {"CQ\x14\x00\x02", PreservationFormat::kCopyQm},
      {"MV - CPCEMU Disk-File\r\nDisk-Info\r\n", PreservationFormat::kCpcDsk},
      {"EXTENDED CPC DSK File\r\nDisk-Info\r\n", PreservationFormat::kCpcEdsk},
      {std::string("LBS\x01" "DSK\x02", 8), PreservationFormat::kLdbs},
      // Near misses: another volume of a TeleDisk set, an old LDBS, a cut signature,
      // a FAT boot sector, gzip.
      {std::string("TD\x01", 3), std::nullopt},
      {std::string("LBS\x01" "DSK\x01", 8), std::nullopt},
      {"IMD", std::nullopt},
      {"EXTENDED CPC DSK File\r\n", std::nullopt},
      {"\xEB\x3C\x90MSDOS5.0", std::nullopt},
      {"\x1F\x8B\x08", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto head = Bytes(c.head);
    EXPECT_EQ(DetectPreservationImage(head), c.format) << c.head;
  }
}

class PreservationImage : public ::testing::Test {
 protected:
  // A labelled 1.44M floppy with a file in a subdirectory and a description file.
  FatImage Floppy() {
    FatImage image(dir_, "disk.img", 1440, {"-C", "-f", "2", "-r", "224"});
    image.Label("PRESERVED");
    image.Copy("README.TXT", "read me\r\n");
    image.MakeDirectory("SUB");
    image.Copy("SUB/DEEP.DAT", std::string(20000, 'x'));
    image.Copy("DESCRIPT.ION", "readme.txt The read-me file\r\n");
    return image;
  }

  std::string Convert(const std::string& raw, const std::string& type, std::vector<std::string> extra = {}) {
    std::string out = dir_.File("disk." + type);
    std::vector<std::string> argv = {"dsktrans", "-itype", "raw", "-otype", type};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(raw);
    argv.push_back(out);
    MustRun(argv);
    return out;
  }

  TempDirectory dir_;
};

TEST_F(PreservationImage, EveryFormatGivesTheRawImagesSectorsAndIsNeverWritten) {
  FatImage raw = Floppy();
  const std::vector<uint8_t> sectors = ReadBytes(raw.path());
  for (const char* type : {"imd", "tele", "copyqm", "dsk", "edsk", "ldbs"}) {
    SCOPED_TRACE(type);
    const std::string path = Convert(raw.path(), type);
    const std::vector<uint8_t> before = ReadBytes(path);
    auto device = OpenPreservationFile(path);
    ASSERT_TRUE(device && *device);
    ASSERT_EQ((*device)->SectorCount() * SectorDevice::kSectorSize, sectors.size());
    std::vector<uint8_t> read(sectors.size());
    ASSERT_TRUE((*device)->Read(0, read));
    EXPECT_TRUE(read == sectors);
    EXPECT_TRUE((*device)->ReadOnly());

    auto volume = FatVolume::Mount(std::move(*device));
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->LabelNeverWritten());
    auto label = DosFileSearch(*volume, "*.*", kAttrVolume).Next();
    ASSERT_TRUE(label);
    EXPECT_EQ(std::string(label->name.begin(), label->name.end()), "PRESERVED  ");
    ShortName typed;
    typed.fill(' ');
    EXPECT_FALSE(volume->WriteVolumeLabel(typed, 0, 0));
    EXPECT_TRUE(ReadBytes(path) == before);
  }
  // Only the reading child loads libdsk: a search never pays for it.
  std::ifstream maps("/proc/self/maps");
  std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("libdsk"), std::string::npos);
}

TEST_F(PreservationImage, ALowDescriptorLimitStillReads) {
  FatImage raw = Floppy();
  const std::string path = Convert(raw.path(), "imd");
  struct rlimit kept{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &kept), 0);
  struct rlimit low = kept;
  low.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto device = OpenPreservationFile(path);
  ::setrlimit(RLIMIT_NOFILE, &kept);
  ASSERT_TRUE(device && *device);
  EXPECT_EQ((*device)->SectorCount() * SectorDevice::kSectorSize, ReadBytes(raw.path()).size());
}

TEST_F(PreservationImage, DiskThatIsNotFatOrIsDamagedIsNotReady) {
  // A CP/M data disk: no boot sector, directory slots of 0xE5.
  const std::string cpm_raw = dir_.File("cpm.raw");
  WriteBytes(cpm_raw, std::vector<uint8_t>(720 * 1024, 0xE5));
  const std::string cpm = Convert(cpm_raw, "imd", {"-format", "pcw720"});
  std::filesystem::rename(cpm, dir_.File("cpm.imd"));

  FatImage raw = Floppy();
  const std::string imd = Convert(raw.path(), "imd");
  std::vector<uint8_t> whole = ReadBytes(imd);
  // Cut inside the first track's sectors; then the header's end mark and the
  // first track's record overwritten.
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + 600);
  WriteBytes(dir_.File("cut.imd"), cut);
  std::vector<uint8_t> damaged = whole;
  for (size_t i = 40; i < 400; ++i) damaged[i] = 0xFF;
  WriteBytes(dir_.File("damaged.imd"), damaged);
  // A file past the bounds is refused before libdsk sees it.
  std::vector<uint8_t> huge = whole;
  huge.resize(kMaxPreservationFileBytes + 1);
  WriteBytes(dir_.File("huge.imd"), huge);

  for (const char* name : {"cpm.imd", "cut.imd", "damaged.imd", "huge.imd"}) {
    SCOPED_TRACE(name);
    const std::string path = dir_.File(name);
    const std::vector<uint8_t> before = ReadBytes(path);
    DriveTable table(MapEnvironment({{"DORV_DRIVE_A", path}}), testing::NoFloppies());
    EXPECT_FALSE(table.Open('A', DeviceAccess::kRead));
    auto source = table.CurrentSource('A');
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->fault);
    EXPECT_EQ(source->fault->kind, SourceFault::Kind::kNotFat);
    EXPECT_TRUE(ReadBytes(path) == before);
  }
}

TEST_F(PreservationImage, ADiskImagedOnlyInPartEndsWhereTheImageDoes) {
  FatImage raw = Floppy();
  // Only the first ten cylinders imaged: the disk is those, as a cut raw image
  // would be, and its root still reads.
  const std::string imd = Convert(raw.path(), "imd", {"-last", "9"});
  auto device = OpenPreservationFile(imd);
  ASSERT_TRUE(device && *device);
  EXPECT_EQ((*device)->SectorCount(), 10u * 2 * 18);
  std::vector<uint8_t> sector(SectorDevice::kSectorSize);
  EXPECT_FALSE((*device)->Read(10 * 2 * 18, sector));
  auto volume = FatVolume::Mount(std::move(*device));
  ASSERT_TRUE(volume);
  EXPECT_TRUE(DosFileSearch(*volume, "README.TXT", 0).Next());
}

TEST_F(PreservationImage, AnImageThatCrashesLibdskIsNotReadyAndDorvGoesOn) {
  FatImage raw = Floppy();
  // A CopyQM header that says 1024-byte sectors, its checksum kept: libdsk's
  // reader follows a null pointer on it.
  const std::string path = Convert(raw.path(), "copyqm");
  std::vector<uint8_t> bytes = ReadBytes(path);
  bytes[4] = 0x04;
  bytes[0x84] = static_cast<uint8_t>(bytes[0x84] - 2);
  WriteBytes(path, bytes);
  auto device = OpenPreservationFile(path);
  ASSERT_TRUE(device);
  EXPECT_FALSE(*device);
  // And the next image still reads.
  auto next = OpenPreservationFile(Convert(raw.path(), "imd"));
  EXPECT_TRUE(next && *next);
}

// Children of any thread of this process, from /proc.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid; list >> pid;) children.push_back(pid);
  }
  return children;
}

TEST_F(PreservationImage, AReaderThatStopsAnsweringIsKilledAtItsDeadline) {
  FatImage raw = Floppy();
  const std::string imd = Convert(raw.path(), "imd");
  // The reader stopped as soon as it is seen, as a hang inside libdsk would leave it.
  std::atomic<bool> done = false;
  std::optional<std::unique_ptr<SectorDevice>> device;
  std::thread opener([&] {
    device = OpenPreservationFile(imd);
    done = true;
  });
  std::vector<pid_t> stopped;
  while (!done && stopped.empty()) {
    for (pid_t child : Children()) {
      if (::kill(child, SIGSTOP) == 0) stopped.push_back(child);
    }
  }
  opener.join();
  if (stopped.empty()) GTEST_SKIP() << "the reader ended before it could be stopped";
  ASSERT_TRUE(device);
  EXPECT_FALSE(*device);
  for (pid_t child : stopped) {
    EXPECT_EQ(::kill(child, 0), -1) << "child " << child << " left behind";
  }
}

TEST(OpenPreservationImage, AFileWithoutTheSignatureIsNotOneAndAFolderIsNotOpened) {
  TempDirectory dir;
  WriteBytes(dir.File("plain.img"), std::vector<uint8_t>(4096, 0));
  EXPECT_FALSE(OpenPreservationFile(dir.File("plain.img")));
  EXPECT_FALSE(OpenPreservationFile(dir.path()));
  EXPECT_FALSE(OpenPreservationFile(dir.File("missing.imd")));
  // Given a descriptor that is not a regular file, nothing is started.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_FALSE(OpenPreservationImage(pipe_fds[0], PreservationFormat::kImd));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace dorv::platform
