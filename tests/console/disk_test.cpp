/*
 * Checks the DOS-style disk services against FAT images built for the purpose. Environment
 * variables such as DORV_DRIVE_A tie a drive letter to an image file, and the services then take
 * DOS file specs and give back counts, fixed-width texts, labels and sizes. MixedFloppy builds a
 * fresh image for each of its tests, so a changed label does not reach the next one. The other
 * tests build images for single conditions: no disk, an empty disk, huge sizes and a drive with
 * several disks.
 */
#include "console/disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "console/disk_file.h"
#include "platform/sector_device.h"
#include "tests/support/disk_console.h"
#include "tests/support/fat_image.h"

namespace dorv::console {
namespace {

using testing::DiskConsole;
using testing::FatImage;
using testing::TempDirectory;

// The fields have a fixed width and no terminator, so the whole span is copied, padding included.
std::string Text(std::span<const char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// A 360K floppy holding a bit of everything a directory can hold.
class MixedFloppy : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = std::make_unique<FatImage>(dir_, "fat12_360k_mixed", 360, std::vector<std::string>{"-F", "12"});
    FatImage& image = *image_;
    image.Label("WORK");
    image.Copy("README.TXT", std::string(1234, 'r'), "1994-07-05 13:05:00");
    image.Copy("NOEXT", "0123456789", "1999-01-01 00:15:00");
    image.Copy("NOON.TXT", "n", "2003-12-25 12:00:00");
    image.Copy("MIDNIGHT.TXT", "m", "2000-02-29 00:00:58");
    // Files copied without a time get the image helper's default, which the listing below expects
    // as " 5-07-94" and " 1:05p".
    image.Copy("HIDDEN.SYS", "h");
    image.Copy("SYSTEM.SYS", "s");
    image.Copy("RO.TXT", "o");
    // A long name is stored under a short alias as well. The listing must show the file once, as
    // ALONGF~1.
    image.Copy("A long file name.txt", "l");
    image.Copy("GONE.TXT", "g");
    image.MakeDirectory("DOCS", "1993-12-25 14:30:00");
    image.Copy("DOCS/IN.TXT", "i");
    image.MakeDirectory("DOCS/SUB");
    image.MakeDirectory("HDIR");
    image.MakeDirectory("SDIR");
    image.SetAttributes("+h", "HIDDEN.SYS");
    image.SetAttributes("+s", "SYSTEM.SYS");
    image.SetAttributes("+r", "RO.TXT");
    image.SetAttributes("+h", "HDIR");
    image.SetAttributes("+s", "SDIR");
    // Deleting comes last, so no later entry reuses the slot and a deleted entry remains among the
    // live ones for the readers to skip.
    image.Delete("GONE.TXT");
  }

  // Declared before the image, so the directory is destroyed after it.
  TempDirectory dir_;
  std::unique_ptr<FatImage> image_;
};

TEST_F(MixedFloppy, FilesAreListedWithTheirDosTextsHiddenAndSystemIncluded) {
  DiskConsole disk({{"DORV_DRIVE_A", image_->path()}});
  ASSERT_EQ(FileCount(disk.console, "A:*.*"), 8);
  std::vector<DiskEntry> entries(8);
  // A nonzero start shows that the total is set by the call and not added to.
  uint32_t total = 99;
  ReadDirEntries(disk.console, "A:*.*", total, entries);
  struct Expected {
    const char* name;
    uint32_t size;
    const char* date;
    const char* time;
    uint8_t attribute;
  };
  // Names are 8 + 3 characters without the dot, and months, days and hours show in twelve-hour DOS
  // style: 00:15 becomes "12:15a" and noon "12:00p". The attribute is a sum of bits: 0x20 for
  // archive plus 0x02 for hidden, 0x04 for system or 0x01 for read-only.
  const Expected expected[] = {
      {"README  TXT", 1234, " 7-05-94", " 1:05p", 0x20}, {"NOEXT      ", 10, " 1-01-99", "12:15a", 0x20},
      {"NOON    TXT", 1, "12-25-03", "12:00p", 0x20},    {"MIDNIGHTTXT", 1, " 2-29-00", "12:00a", 0x20},
      {"HIDDEN  SYS", 1, " 5-07-94", " 1:05p", 0x22},    {"SYSTEM  SYS", 1, " 5-07-94", " 1:05p", 0x24},
      {"RO      TXT", 1, " 5-07-94", " 1:05p", 0x21},    {"ALONGF~1TXT", 1, " 5-07-94", " 1:05p", 0x20},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(Text(entries[i].name), expected[i].name);
    EXPECT_EQ(entries[i].Size(), expected[i].size);
    EXPECT_EQ(Text(entries[i].date), expected[i].date);
    EXPECT_EQ(Text(entries[i].time), expected[i].time);
    EXPECT_EQ(entries[i].attribute, expected[i].attribute);
  }
  // The six one-byte files account for the 6.
  EXPECT_EQ(total, 1234u + 10 + 6);
  // Matching ignores case, and the alias of the long name counts among the five.
  EXPECT_EQ(FileCount(disk.console, "a:*.txt"), 5);
  EXPECT_EQ(FileCount(disk.console, "A:DOCS\\*.*"), 1);
}

TEST_F(MixedFloppy, SubdirectoriesAreCountedWithoutDotEntriesOrSystemOnes) {
  DiskConsole disk({{"DORV_DRIVE_A", image_->path()}});
  // DOCS and the hidden HDIR count, SDIR with its system bit does not. Inside DOCS the entries "."
  // and ".." are left out, which leaves SUB.
  EXPECT_EQ(DirCount(disk.console, "A:*.*"), 2);
  EXPECT_EQ(DirCount(disk.console, "A:DOCS\\*.*"), 1);
  // Element 0 carries the file spec in and the names come back from element 1 on. An element keeps
  // its length, so the name is padded to 12 or 14 characters, and an element without a directory
  // to hold stays as it was.
  std::vector<std::string> names = {"A:*.*", std::string(12, ' '), std::string(14, ' '), std::string(12, ' ')};
  ReadDirNames(disk.console, names);
  EXPECT_EQ(names, (std::vector<std::string>{"A:*.*", "DOCS        ", "HDIR          ", std::string(12, ' ')}));
  // A full name with its dot needs 12 characters. The element of 11 ends the reading, so the roomy
  // one after it is not filled either.
  std::vector<std::string> short_element = {"A:*.*", std::string(11, ' '), std::string(12, ' ')};
  ReadDirNames(disk.console, short_element);
  EXPECT_EQ(short_element[1], std::string(11, ' '));  // too short: the reading stops
  EXPECT_EQ(short_element[2], std::string(12, ' '));
}

TEST_F(MixedFloppy, FileInfoDescribesTheFirstMatchDirectoriesIncluded) {
  DiskConsole disk({{"DORV_DRIVE_A", image_->path()}});
  FileInfoRecord docs;
  FileInfo(disk.console, "A:DOCS    .   ", docs);  // name and extension fields as padded
  EXPECT_EQ(docs.year, 1993);
  EXPECT_EQ(docs.month, 12);
  EXPECT_EQ(docs.day, 25);
  EXPECT_EQ(docs.hour, 14);
  EXPECT_EQ(docs.minute, 30);
  EXPECT_EQ(docs.second, 0);
  EXPECT_EQ(docs.attribute, 0x10);
  FileInfoRecord midnight;
  FileInfo(disk.console, "A:MIDNIGHT.TXT", midnight);
  EXPECT_EQ(midnight.year, 2000);
  // FAT stores seconds in steps of two, so the test uses an even value that comes back unchanged.
  EXPECT_EQ(midnight.second, 58);
  // The size is split into two 16-bit halves.
  EXPECT_EQ(midnight.size_low, 1);
  EXPECT_EQ(midnight.size_high, 0);
  FileInfoRecord system_directory;
  FileInfo(disk.console, "A:SDIR", system_directory);
  // 0x14 is directory plus system: FileInfo finds the entry that DirCount leaves out.
  EXPECT_EQ(system_directory.attribute, 0x14);
  FileInfoRecord none;
  // A preset year shows that a failed search clears the record instead of leaving old values in
  // it.
  none.year = 1999;
  FileInfo(disk.console, "A:NOTHERE", none);
  EXPECT_EQ(none.year, 0);
}

TEST_F(MixedFloppy, FileExistsFindsHiddenFilesButNotDirectoriesWithinSixtyFourBytes) {
  DiskConsole disk({{"DORV_DRIVE_A", image_->path()}});
  // The results follow the BASIC convention, -1 for true and 0 for false.
  EXPECT_EQ(FileExists(disk.console, "A:HIDDEN.SYS"), -1);
  EXPECT_EQ(FileExists(disk.console, "a:readme.txt"), -1);
  EXPECT_EQ(FileExists(disk.console, "A:*.SYS"), -1);
  EXPECT_EQ(FileExists(disk.console, "A:DOCS"), 0);
  EXPECT_EQ(FileExists(disk.console, "A:GONE.TXT"), 0);
  EXPECT_EQ(FileExists(disk.console, ""), 0);
  std::string detour;
  // The ".\" steps lengthen the path without changing the file it names: 2 + 26 * 2 + 10 = 64
  // bytes. One more backslash makes 65, and the same file is then reported as absent.
  for (int i = 0; i < 26; ++i) detour += ".\\";
  std::string at_limit = "A:" + detour + "README.TXT";
  ASSERT_EQ(at_limit.size(), 64u);
  EXPECT_EQ(FileExists(disk.console, at_limit), -1);
  EXPECT_EQ(FileExists(disk.console, "A:\\" + at_limit.substr(2)), 0);  // 65 bytes
}

TEST_F(MixedFloppy, LabelAndFreeSpaceAreWhatTheToolsReport) {
  DiskConsole disk({{"DORV_DRIVE_A", image_->path()}});
  EXPECT_EQ(DriveValid(disk.console, "a"), -1);
  EXPECT_EQ(DiskReady(disk.console, "a:"), -1);
  EXPECT_EQ(VolumeLabel(disk.console, "A"), "WORK       ");
  // The image tool's own count serves as the independent reference for DiskFree.
  std::string listing = testing::MustRun({"mdir", "-i", image_->path(), "::"});
  // Its last line: "   359 424 bytes free".
  size_t end = listing.rfind(" bytes free");
  ASSERT_NE(end, std::string::npos) << listing;
  std::string digits;
  for (size_t i = listing.rfind('\n', end) + 1; i < end; ++i) {
    // The tool groups digits with blanks, so they are taken out before the number is converted.
    if (listing[i] != ' ') digits += listing[i];
  }
  EXPECT_EQ(DiskFree(disk.console, "A"), std::stoul(digits));
}

TEST_F(MixedFloppy, LabelWrittenThroughTheConsoleIsReadBack) {
  DiskConsole disk({{"DORV_DRIVE_A", image_->path()}});
  SetVolumeLabel(disk.console, "a", "Disk 12");
  // The label is padded to 11 bytes and keeps its lower-case letters.
  EXPECT_EQ(VolumeLabel(disk.console, "A"), "Disk 12    ");
  SetVolumeLabel(disk.console, "A", "TWELVE CHARS");  // the first 11 bytes
  EXPECT_EQ(VolumeLabel(disk.console, "A"), "TWELVE CHAR");
  // The explicit length keeps the zero byte in the string. In a FAT directory a first byte of zero
  // marks the end, so such a label must be refused; the file count below shows that the directory
  // is still whole.
  SetVolumeLabel(disk.console, "A", std::string("\0X", 2));  // would end the root directory
  EXPECT_EQ(VolumeLabel(disk.console, "A"), "TWELVE CHAR");
  EXPECT_EQ(FileCount(disk.console, "A:*.*"), 8);
}

TEST_F(MixedFloppy, ReadOnlyDiskKeepsItsLabelSilently) {
  platform::DriveTableOptions options = testing::NoFloppies();
  options.open_device = [](const std::string& path, platform::DeviceAccess access) -> std::unique_ptr<platform::SectorDevice> {
    // Wraps the real image device so that reads work and writes fail, as with a write-protected
    // disk.
    return std::make_unique<platform::FaultySectorDevice>(platform::OpenFileSectorDevice(path, access),
                                                          platform::FaultySectorDevice::Faults{.writes_fail = true});
  };
  DiskConsole disk({{"DORV_DRIVE_A", image_->path()}}, options);
  auto before = testing::ReadBytes(image_->path());
  SetVolumeLabel(disk.console, "A", "CHANGED");
  EXPECT_EQ(VolumeLabel(disk.console, "A"), "WORK       ");
  // Comparing the bytes shows that the failed attempt left no partial change in the image.
  EXPECT_EQ(testing::ReadBytes(image_->path()), before);
}

TEST_F(MixedFloppy, ReaderStopsAtTheEndOfItsArray) {
  DiskConsole disk({{"DORV_DRIVE_A", image_->path()}});
  // Eight files match but three fit. The total covers the entries stored, 1234 + 10 + 1, not the
  // whole directory.
  std::vector<DiskEntry> entries(3);
  uint32_t total = 0;
  ReadDirEntries(disk.console, "A:*.*", total, entries);
  EXPECT_EQ(Text(entries[2].name), "NOON    TXT");
  EXPECT_EQ(total, 1234u + 10 + 1);
}

TEST(DiskServices, DriveWithoutDiskGivesEveryFailureValue) {
  TempDirectory dir;
  // Drive A names a file that does not exist and drive B a pattern that matches nothing. Both
  // letters are valid drives, yet neither is ready.
  DiskConsole disk({{"DORV_DRIVE_A", dir.File("missing.img")}, {"DORV_DRIVE_B", dir.File("*.none")}});
  for (const char* drive : {"A", "b:"}) {
    SCOPED_TRACE(drive);
    std::string letter(drive, 1);
    EXPECT_EQ(DriveValid(disk.console, drive), -1);
    EXPECT_EQ(DiskReady(disk.console, drive), 0);
    EXPECT_EQ(VolumeLabel(disk.console, drive), "");
    EXPECT_EQ(DiskFree(disk.console, drive), 0u);
    EXPECT_EQ(FileCount(disk.console, letter + ":*.*"), 0);
    EXPECT_EQ(DirCount(disk.console, letter + ":*.*"), 0);
    EXPECT_EQ(FileExists(disk.console, letter + ":*.*"), 0);
    FileInfoRecord record;
    // The record, the total and the entry are preset or zeroed so that the values after the
    // failure can be told apart from untouched memory.
    record.year = 1;
    FileInfo(disk.console, letter + ":*.*", record);
    EXPECT_EQ(record.year, 0);
    std::vector<DiskEntry> entries(1, DiskEntry{});
    uint32_t total = 7;
    ReadDirEntries(disk.console, letter + ":*.*", total, entries);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(entries[0].attribute, 0);
    SetVolumeLabel(disk.console, drive, "NOTHING");
  }
  // Writing a label to the missing image must not create the file.
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.img")));
  // An unassigned letter, no letter at all, a digit, and "{", the character right after "z" in
  // ASCII, which catches a range check that is off by one.
  for (const char* drive : {"Q", "", "1", "{"}) {
    EXPECT_EQ(DriveValid(disk.console, drive), 0) << drive;
    EXPECT_EQ(DiskReady(disk.console, drive), 0) << drive;
  }
}

TEST(DiskServices, EmptyDiskHasNothingToCount) {
  TempDirectory dir;
  FatImage image(dir, "fat12_1440k_label_only", 1440, {"-F", "12"});
  image.Label("EMPTY");
  DiskConsole disk({{"DORV_DRIVE_A", image.path()}});
  // The volume label is a directory entry too, but it is not counted as a file.
  EXPECT_EQ(FileCount(disk.console, "A:*.*"), 0);
  EXPECT_EQ(DirCount(disk.console, "A:*.*"), 0);
  std::vector<DiskEntry> entries(1, DiskEntry{});
  uint32_t total = 5;
  ReadDirEntries(disk.console, "A:*.*", total, entries);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(entries[0].name[0], '\0');
  FatImage no_label(dir, "fat12_no_label", 360, {"-F", "12"});
  DiskConsole unlabelled({{"DORV_DRIVE_A", no_label.path()}});
  // A disk without a label gives an empty string, not 11 blanks.
  EXPECT_EQ(VolumeLabel(unlabelled.console, "A"), "");
}

TEST(DiskServices, SizesAndFreeSpaceAboveTwoGigabytesAreClamped) {
  TempDirectory dir;
  FatImage image(dir, "fat32_over_2gb", 3 * 1024 * 1024, {"-F", "32"});
  image.Copy("BIG.DAT", "b");
  image.Copy("SMALL.DAT", "s");
  // Reading the first 32 MB is enough to reach the directory without loading the whole 3 GB image.
  auto head = testing::ReadBytes(image.path(), 32 << 20);  // the root lies past the FATs
  std::string name = "BIG     DAT";
  auto slot = std::search(head.begin(), head.end(), name.begin(), name.end());
  ASSERT_NE(slot, head.end());
  // The size field lies at offset 28 of a FAT directory entry, lowest byte first, so these bytes
  // claim 0xF0000000 or 4,026,531,840. The file itself still holds one byte.
  testing::PatchBytes(image.path(), static_cast<uint64_t>(slot - head.begin()) + 28, {0x00, 0x00, 0x00, 0xF0});
  DiskConsole disk({{"DORV_DRIVE_A", image.path()}});
  EXPECT_EQ(DiskFree(disk.console, "A"), 2147483647u);
  std::vector<DiskEntry> entries(2);
  uint32_t total = 0;
  ReadDirEntries(disk.console, "A:*.*", total, entries);
  EXPECT_EQ(entries[0].Size(), 2147483647u);
  // The clamped size plus the one byte of SMALL.DAT would pass the limit of 2^31 - 1, so the sum
  // is held there as well.
  EXPECT_EQ(total, 2147483647u);
  FileInfoRecord record;
  FileInfo(disk.console, "A:BIG.DAT", record);
  // 0x7FFFFFFF splits into 0xFFFF, which reads as -1 in a signed 16-bit field, and 0x7FFF.
  EXPECT_EQ(record.size_low, -1);
  EXPECT_EQ(record.size_high, 0x7FFF);
}

TEST(DiskServices, HostPathsHaveNoLengthLimitAndIgnoreCase) {
  TempDirectory dir;
  // The 80-character folder alone exceeds the 64 bytes allowed for a path on a drive, so this
  // shows that the limit does not apply to host paths.
  std::string deep = dir.File(std::string(80, 'd'));
  std::filesystem::create_directory(deep);
  std::ofstream(deep + "/dorv-db2.mdb") << "x";
  DiskConsole disk({});
  EXPECT_EQ(FileExists(disk.console, deep + "/dorv-db2.mdb"), -1);
  EXPECT_EQ(FileExists(disk.console, deep + "/DORV-DB2.MDB"), -1);
  EXPECT_EQ(FileExists(disk.console, deep + "/other.mdb"), 0);
  EXPECT_EQ(FileExists(disk.console, deep), 0);  // a directory
}

TEST(DiskServices, NextDiskStepsTheChanger) {
  TempDirectory dir;
  FatImage first(dir, "a.img", 360, {"-F", "12", "-n", "ONE"});
  FatImage second(dir, "b.img", 360, {"-F", "12", "-n", "TWO"});
  first.Label("ONE");
  second.Label("TWO");
  // A list of paths separated by colons puts several disks into one drive; drive B has a single
  // source.
  DiskConsole disk({{"DORV_DRIVE_A", first.path() + ":" + second.path()}, {"DORV_DRIVE_B", dir.File("gone.img")}});
  auto position = [&](const std::string& drive) {
    auto at = SourcePosition(disk.console, drive);
    // The pair of 99s stands for no position, as expected for the unassigned drive C.
    return at ? std::make_pair(at->current, at->count) : std::make_pair(size_t{99}, size_t{99});
  };
  EXPECT_EQ(VolumeLabel(disk.console, "A"), "ONE        ");
  EXPECT_EQ(position("A"), std::make_pair(size_t{0}, size_t{2}));
  NextDisk(disk.console, "a:");
  EXPECT_EQ(VolumeLabel(disk.console, "A"), "TWO        ");
  EXPECT_EQ(position("A"), std::make_pair(size_t{1}, size_t{2}));
  NextDisk(disk.console, "A");
  // Stepping past the last disk does not go back to the first: the position becomes 2 of 2 and the
  // drive is not ready.
  EXPECT_EQ(DiskReady(disk.console, "A"), 0);
  EXPECT_EQ(position("A"), std::make_pair(size_t{2}, size_t{2}));
  EXPECT_FALSE(SourceNotReady(disk.console, "A"));  // run out: no source to speak of

  // A single source says why it is not ready too, though the changer's line does not.
  EXPECT_EQ(position("B"), std::make_pair(size_t{0}, size_t{1}));
  // The two questions differ for a lone missing image: the changer has nothing to report, while
  // SourceNotReady gives the path and the reason.
  EXPECT_FALSE(ChangerNotReady(disk.console, "B"));
  auto why = SourceNotReady(disk.console, "B");
  ASSERT_TRUE(why);
  EXPECT_EQ(why->path, dir.File("gone.img"));
  EXPECT_EQ(why->reason, "not found");
  EXPECT_EQ(position("C"), std::make_pair(size_t{99}, size_t{99}));
}

TEST(DiskServices, CheckedCountsTellAFailureFromNone) {
  TempDirectory dir;
  FatImage image(dir, "fat12_checked_counts", 360, {"-F", "12"});
  image.Copy("ONE.TXT", "1");
  DiskConsole disk({{"DORV_DRIVE_A", image.path()}, {"DORV_DRIVE_B", dir.File("missing.img")}});
  EXPECT_EQ(CheckedFileCount(disk.console, "A:*.*"), 1);
  EXPECT_EQ(CheckedDirCount(disk.console, "A:*.*"), 0);
  EXPECT_EQ(CheckedFileCount(disk.console, "A:NODIR\\*.*"), 0);  // DOS finds nothing there
  // No disk, an unassigned letter and a spec without a drive yield an empty result, so a caller
  // can tell "could not look" from a count of 0.
  for (const char* spec : {"B:*.*", "Q:*.*", "*.*", ""}) {
    EXPECT_EQ(CheckedFileCount(disk.console, spec), std::nullopt) << spec;
    EXPECT_EQ(CheckedDirCount(disk.console, spec), std::nullopt) << spec;
  }
  std::vector<DiskEntry> entries(3);
  uint32_t total = 0;
  // The return value is the number of entries written, which a caller can trust over the array's
  // length.
  EXPECT_EQ(ReadDirEntries(disk.console, "A:*.*", total, entries), 1u);
  EXPECT_EQ(ReadDirEntries(disk.console, "B:*.*", total, entries), 0u);
}

TEST_F(MixedFloppy, ReadDirNamesTellsHowManyItWrote) {
  DiskConsole disk({{"DORV_DRIVE_A", image_->path()}});
  std::vector<std::string> names = {"A:*.*", std::string(12, ' '), std::string(12, ' '), std::string(12, ' ')};
  // Element 0 holds the spec and is not part of the count. In the second list the reading stops at
  // the short element, after one name.
  EXPECT_EQ(ReadDirNames(disk.console, names), 2u);
  std::vector<std::string> short_element = {"A:*.*", std::string(12, ' '), std::string(11, ' ')};
  EXPECT_EQ(ReadDirNames(disk.console, short_element), 1u);
}

TEST(DiskFile, ReadsADriveFileInPiecesHiddenOnesToo) {
  TempDirectory dir;
  FatImage image(dir, "fat12_pieces", 360, {"-F", "12"});
  // The closing "end" makes the last bytes recognisable in a read near the end of the file.
  image.Copy("SECRET.TXT", std::string(3000, 's') + "end");
  image.SetAttributes("+h", "SECRET.TXT");
  image.MakeDirectory("DOCS");
  DiskConsole disk({{"DORV_DRIVE_A", image.path()}});
  auto file = DiskFile::Open(disk.console, "a:secret.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Size(), 3003u);
  std::array<char, 8> piece{};
  // Reading 8 bytes at 2998 of 3003 gives the 5 that remain, two of the "s" and "end". A start
  // beyond the end gives 0 and is not an error.
  EXPECT_EQ(file->ReadAt(2998, piece), 5u);
  EXPECT_EQ(std::string(piece.data(), 5), "ssend");
  EXPECT_EQ(file->ReadAt(4000, piece), 0u);
  // Open needs one existing file: a directory, a wildcard, an absent name and a drive without a
  // disk give an empty result.
  EXPECT_FALSE(DiskFile::Open(disk.console, "A:DOCS"));
  EXPECT_FALSE(DiskFile::Open(disk.console, "A:*.TXT"));
  EXPECT_FALSE(DiskFile::Open(disk.console, "A:NONE.TXT"));
  EXPECT_FALSE(DiskFile::Open(disk.console, "B:SECRET.TXT"));
}

}  // namespace
}  // namespace dorv::console
