#include "platform/drive_table.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fat_image.h"

namespace dorv::platform {
namespace {

using testing::FatImage;
using testing::TempDir;

DriveTableOptions NoFloppies() {
  DriveTableOptions options;
  options.default_devices.clear();
  return options;
}

DriveTable TableFor(std::map<std::string, std::string> variables, DriveTableOptions options = NoFloppies()) {
  return DriveTable(MapEnvironment(std::move(variables)), std::move(options));
}

int OpenDescriptors() {
  int count = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(fds)) count += entry->d_name[0] != '.';
  ::closedir(fds);
  return count;
}

void Touch(const std::string& path) { std::ofstream{path}; }

TEST(ExpandSources, GlobsComeInBytewiseOrderAndPathsAsGiven) {
  TempDir dir;
  for (const char* name : {"b.img", "B.img", "a.img", "_.img", "a.txt"}) Touch(dir / name);
  EXPECT_EQ(ExpandSources(dir / "*.img"),
            (std::vector<std::string>{dir / "B.img", dir / "_.img", dir / "a.img", dir / "b.img"}));
  EXPECT_EQ(ExpandSources(dir / "?.txt" + "::" + "/no/such/file.img" + ":" + dir / "[ab].img"),
            (std::vector<std::string>{dir / "a.txt", "/no/such/file.img", dir / "a.img", dir / "b.img"}));
  EXPECT_EQ(ExpandSources(dir / "*.none"), std::vector<std::string>{});
  EXPECT_EQ(ExpandSources(dir / "$(touch x)*"), std::vector<std::string>{});  // no shell
}

TEST(DriveTable, LettersComeFromTheirVariablesOrTheFloppyDevices) {
  TempDir dir;
  Touch(dir / "fd0");
  DriveTableOptions options;
  options.default_devices = {{'A', dir / "fd0"}, {'B', dir / "fd1"}};
  DriveTable table(MapEnvironment({{"DORV_DRIVE_C", dir / "c.img"}, {"DORV_DRIVE_D", ""}}), options);
  EXPECT_TRUE(table.Valid('A'));   // the device exists
  EXPECT_FALSE(table.Valid('B'));  // it does not
  EXPECT_TRUE(table.Valid('C'));   // valid, though the image is missing
  EXPECT_FALSE(table.Valid('D'));  // set but empty
  EXPECT_FALSE(table.Valid('E'));
  EXPECT_FALSE(table.Open('C'));
  DriveTable overridden(MapEnvironment({{"DORV_DRIVE_B", dir / "b.img"}}), options);
  EXPECT_TRUE(overridden.Valid('B'));
}

TEST(DriveTable, DiskPutInPlaceOfAMissingOneIsSeenAtTheNextTry) {
  TempDir dir;
  DriveTable table = TableFor({{"DORV_DRIVE_A", dir / "later.img"}});
  EXPECT_FALSE(table.Open('A'));
  FatImage image(dir, "later.img", 360, {"-F", "12"});
  EXPECT_TRUE(table.Open('A'));
  std::filesystem::remove(image.path());
  Touch(image.path());  // no longer a FAT volume
  EXPECT_FALSE(table.Open('A'));
}

TEST(DriveTable, DirectorySourceIsNotReadyYet) {
  TempDir dir;
  DriveTable table = TableFor({{"DORV_DRIVE_A", dir.path()}});
  EXPECT_TRUE(table.Valid('A'));
  EXPECT_FALSE(table.Open('A'));
}

TEST(DriveTable, ChangerTakesTheNextDiskAndRunsOut) {
  TempDir dir;
  FatImage first(dir, "1.img", 360, {"-F", "12", "-n", "FIRST"});
  FatImage second(dir, "2.img", 360, {"-F", "12", "-n", "SECOND"});
  DriveTable table = TableFor({{"DORV_DRIVE_A", dir / "*.img"}, {"DORV_DRIVE_B", first.path()}});
  auto label = [&](char letter) {
    auto volume = table.Open(letter);
    if (!volume) return std::string("(not ready)");
    std::vector<uint8_t> boot(512);
    volume->ReadSectors(0, boot);
    return std::string(boot.begin() + 43, boot.begin() + 49);
  };
  EXPECT_EQ(label('A'), "FIRST ");
  table.NextDisk('A');
  EXPECT_EQ(label('A'), "SECOND");
  table.NextDisk('A');
  EXPECT_EQ(label('A'), "(not ready)");
  EXPECT_TRUE(table.Valid('A'));
  table.NextDisk('A');
  EXPECT_EQ(label('A'), "(not ready)");
  table.NextDisk('B');  // a single disk stays in the drive
  EXPECT_EQ(label('B'), "FIRST ");
}

TEST(DriveTable, GlobThatMatchesNothingLeavesTheDriveEmpty) {
  TempDir dir;
  DriveTable table = TableFor({{"DORV_DRIVE_A", dir / "*.img"}});
  EXPECT_TRUE(table.Valid('A'));
  EXPECT_EQ(table.changer('A')->size(), 0u);
  EXPECT_FALSE(table.Open('A'));
}

TEST(DriveTable, ChangerOverTenThousandImagesKeepsOnlyTheDiskInTheDriveOpen) {
  TempDir dir;
  FatImage image(dir, "disk.img", 160, {"-F", "12"});
  std::filesystem::create_directory(dir / "many");
  constexpr int kDisks = 10000;
  for (int i = 0; i < kDisks; ++i) {
    ASSERT_EQ(::link(image.path().c_str(), (dir / ("many/" + std::to_string(100000 + i) + ".img")).c_str()), 0);
  }
  DriveTable table = TableFor({{"DORV_DRIVE_A", dir / "many/*.img"}});
  ASSERT_EQ(table.changer('A')->size(), static_cast<size_t>(kDisks));
  const int baseline = OpenDescriptors();
  int ready = 0;
  for (int i = 0; i < kDisks; ++i) {
    auto volume = table.Open('A');
    ready += volume != nullptr;
    if (i % 1000 == 0) {
      EXPECT_EQ(OpenDescriptors(), baseline + 1);
    }
    volume.reset();
    table.NextDisk('A');
  }
  EXPECT_EQ(ready, kDisks);
  EXPECT_EQ(OpenDescriptors(), baseline);
  EXPECT_FALSE(table.Open('A'));
}

}  // namespace
}  // namespace dorv::platform
