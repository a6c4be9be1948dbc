/*
 * Checks how text files are opened, counted and read line by line through a console, both from the
 * host's directories and from FAT disk images. A name is opened to get a handle, ReadLine takes
 * one line or piece per call, and CloseFile frees the handle; CountLines works from the name
 * alone. Failures show as values, -1 for a handle or a count and an empty string for a line, so an
 * empty line and a failed read look the same to the caller.
 */
#include "console/text_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fat_volume.h"
#include "platform/sector_device.h"
#include "tests/support/disk_console.h"
#include "tests/support/fat_image.h"

namespace dorv::console {
namespace {

using testing::DiskConsole;
using testing::TempDirectory;

// Every line ReadLine gives for the counted lines, then one read past them.
std::vector<std::string> ReadAll(Console& console, const std::string& name, size_t buffer_size, int32_t lines) {
  int16_t handle = 0;
  OpenFile(console, name, handle);
  // A failed check here does not stop the function: the fatal ASSERT forms need a function
  // returning void, and this one returns the lines.
  EXPECT_GE(handle, 5);
  std::vector<std::string> read;
  // The bound is inclusive to make the one read past the counted lines, so even a count of 0 reads
  // once.
  for (int32_t i = 0; i <= lines; ++i) {
    // The buffer's length limits what one read can give, so each read starts with one of full
    // size.
    std::string buffer(buffer_size, ' ');
    read.push_back(ReadLine(console, handle, buffer));
  }
  CloseFile(console, handle);
  return read;
}

// The count is the number of CRs, plus one if bytes remain after the last CR and the byte skipped
// behind it. "one\rtwo" thus counts 2 and loses the "t". Ctrl-Z ends what ReadLine gives but is
// still a byte to the count: "one\r\n\x1A" counts 2 although its second line reads empty.
TEST(TextFile, LinesEndAtCarriageReturnsAsDosReadsThem) {
  struct Case {
    const char* what;
    std::string contents;
    int32_t count;
    std::vector<std::string> lines;  // the counted lines, then what a further read gives
  };
  const Case cases[] = {
      {"CR LF endings", "one\r\ntwo\r\n", 2, {"one", "two", ""}},
      {"last line without terminator", "one\r\ntwo", 2, {"one", "two", ""}},
      {"Ctrl-Z after the last line", "one\r\n\x1A", 2, {"one", "", ""}},
      {"Ctrl-Z ending a line", "one\x1A\r\n", 1, {"one", ""}},
      {"empty", "", 0, {""}},
      {"line feeds only between lines", "a\nb\nc\n", 1, {"a\nb\nc\n", ""}},
      {"line feeds only", "\n\n", 1, {"\n\n", ""}},
      {"the byte after a CR is skipped unseen", "one\rtwo", 2, {"one", "wo", ""}},
      {"empty lines", "\r\n\r\nx\r\n", 3, {"", "", "x", ""}},
  };
  TempDirectory dir;
  DiskConsole disk({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.File("DESCRIPT.ION");
    // The stream is a temporary, closed at the end of this statement, so the contents are in the
    // file before CountLines opens it. Binary mode keeps the line ends exactly as the case gives
    // them.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.contents;
    std::string buffer(4096, ' ');
    EXPECT_EQ(CountLines(disk.console, path, buffer), c.count);
    EXPECT_EQ(ReadAll(disk.console, path, 4096, c.count), c.lines);
  }
}

// A line is counted once however many reads it takes: the 300 bytes come as 256 and 44, so this
// file counts 2 lines but needs three reads to reach "end".
TEST(TextFile, LineLongerThanTheBufferComesInPieces) {
  TempDirectory dir;
  DiskConsole disk({});
  std::string path = dir.File("long.txt");
  std::ofstream(path, std::ios::binary) << std::string(300, 'x') << "\r\nend\r\n";
  std::string buffer(256, ' ');
  EXPECT_EQ(CountLines(disk.console, path, buffer), 2);
  EXPECT_EQ(ReadAll(disk.console, path, 256, 2),
            (std::vector<std::string>{std::string(256, 'x'), std::string(44, 'x'), "end"}));
  // CountLines gives -1 for a buffer of 255 bytes, though 256 was enough above. ReadLine has no
  // such minimum.
  std::string small(255, ' ');
  EXPECT_EQ(CountLines(disk.console, path, small), -1);
}

TEST(TextFile, HandlesStartAtFiveAndBadOnesDoNoHarm) {
  TempDirectory dir;
  DiskConsole disk({});
  std::string path = dir.File("a.txt");
  std::ofstream(path) << "a\r\n";
  int16_t first = 0, second = 0, missing = 0;
  OpenFile(disk.console, path, first);
  OpenFile(disk.console, path, second);
  OpenFile(disk.console, dir.File("missing.txt"), missing);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 6);
  EXPECT_EQ(missing, -1);
  std::string buffer(10, ' ');
  EXPECT_EQ(ReadLine(disk.console, missing, buffer), "");
  CloseFile(disk.console, missing);
  // 3 is below the first handle OpenFile gives, so closing it must leave the two open files alone.
  CloseFile(disk.console, 3);
  CloseFile(disk.console, first);
  EXPECT_EQ(ReadLine(disk.console, first, buffer), "");
  // The failed reads and closes before this have not moved the second handle, which still stands
  // at the first line.
  EXPECT_EQ(ReadLine(disk.console, second, buffer), "a");
  std::string empty;
  EXPECT_EQ(ReadLine(disk.console, second, empty), "");
  OpenFile(disk.console, path, first);
  EXPECT_EQ(first, 5);  // the lowest free handle again
  std::string counter(256, ' ');
  EXPECT_EQ(CountLines(disk.console, dir.File("missing.txt"), counter), -1);
  EXPECT_EQ(CountLines(disk.console, dir.File("A.TXT"), counter), 1);  // case ignored
}

TEST(TextFile, DescriptionFileOnADiskIsReadHiddenAndReadOnlyAsItIs) {
  TempDirectory dir;
  testing::FatImage image(dir, "fat12_descript_ion", 360, {"-F", "12"});
  std::string contents = "readme.txt The read-me file\r\ndocs Documents\r\n";
  image.Copy("DESCRIPT.ION", contents);
  image.SetAttributes("+h", "DESCRIPT.ION");
  image.SetAttributes("+r", "DESCRIPT.ION");
  DiskConsole disk({{"DORV_DRIVE_A", image.path()}});
  std::string buffer(4096, ' ');
  EXPECT_EQ(CountLines(disk.console, "A:DESCRIPT.ION", buffer), 2);
  EXPECT_EQ(ReadAll(disk.console, "a:descript.ion", 4096, 2),
            (std::vector<std::string>{"readme.txt The read-me file", "docs Documents", ""}));
  int16_t handle = 0;
  // The pattern would fit the file on the disk, so the -1 comes from the wildcard and not from a
  // missing file.
  OpenFile(disk.console, "A:DESCRIPT.*", handle);
  EXPECT_EQ(handle, -1);  // no wildcards in a name to open
}

// Every read that reaches the data area fails; the boot sector, the FATs and the
// root directory read.
class DataAreaFails : public platform::SectorDevice {
 public:
  // Takes ownership of the inner device. Sectors from first_data_sector on are the ones that
  // cannot be read.
  DataAreaFails(std::unique_ptr<SectorDevice> inner, uint64_t first_data_sector)
      : inner_(std::move(inner)), first_data_sector_(first_data_sector) {}
  uint64_t SectorCount() const override { return inner_->SectorCount(); }
  bool Read(uint64_t first_sector, std::span<uint8_t> out) override {
    // The test is on the end of the request, so one that starts before the data area but runs into
    // it fails as a whole. If the data began at sector 12, two sectors from 10 would be read and
    // two from 11 refused.
    if (first_sector + out.size() / kSectorSize > first_data_sector_) return false;
    return inner_->Read(first_sector, out);
  }
  bool Write(uint64_t, std::span<const uint8_t>) override { return false; }
  bool Flush() override { return true; }

 private:
  std::unique_ptr<SectorDevice> inner_;
  uint64_t first_data_sector_;
};

TEST(TextFile, DiskFailingMidWayGivesTheFailureValues) {
  TempDirectory dir;
  testing::FatImage image(dir, "fat12_failing_reads", 360, {"-F", "12"});
  image.Copy("DESCRIPT.ION", "a\r\nb\r\n");
  auto geometry = platform::ParseBootSector(testing::ReadBytes(image.path()));
  ASSERT_TRUE(geometry);
  platform::DriveTableOptions options = testing::NoFloppies();
  // The lambda holds geometry by reference. It is declared before the disk console and so outlives
  // it, whenever the drive is opened.
  options.open_device = [&](const std::string& path, platform::DeviceAccess access) {
    return std::make_unique<DataAreaFails>(platform::OpenFileSectorDevice(path, access), geometry->first_data_sector);
  };
  DiskConsole disk({{"DORV_DRIVE_A", image.path()}}, options);
  std::string buffer(4096, ' ');
  EXPECT_EQ(CountLines(disk.console, "A:DESCRIPT.ION", buffer), -1);
  int16_t handle = 0;
  OpenFile(disk.console, "A:DESCRIPT.ION", handle);
  // Opening succeeds because it needs only the sectors that still read; the failure first shows
  // when the contents are fetched. The check is fatal since the handle is used below.
  ASSERT_EQ(handle, 5);
  EXPECT_EQ(ReadLine(disk.console, handle, buffer), "");
  CloseFile(disk.console, handle);
}

}  // namespace
}  // namespace dorv::console
