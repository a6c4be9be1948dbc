/*
 * Checks how environment variables and colon-separated globs become drives with lists of disks,
 * and how those disks are opened, stepped through and described. The drive tests make images,
 * folders or bare files in a temporary directory, name them in a variable map that TableFor turns
 * into a DriveTable, and then question that table. A table keeps its place in a list between
 * calls, so the order of Open, the source queries and NextDisk matters within a test. Where the
 * file system alone cannot show the behavior, an open_device hook fails reads or counts opens, and
 * the process's descriptor count shows what is still held.
 */
#include "platform/drive_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/dos_file_search.h"
#include "platform/fat_volume.h"
#include "tests/support/drive_options.h"
#include "tests/support/fat_image.h"

namespace dorv::platform {
namespace {

using testing::FatImage;
using testing::NoFloppies;
using testing::TempDirectory;

// NoFloppies is the default so that a drive comes only from the map; a test that needs default
// devices or a device hook passes its own options.
DriveTable TableFor(std::map<std::string, std::string> variables, DriveTableOptions options = NoFloppies()) {
  return DriveTable(MapEnvironment(std::move(variables)), std::move(options));
}

// Counts the entries of /proc/self/fd, so it works on Linux only. The stream that reads the
// directory is itself in the count, so a result means something only when compared with another
// call's, where that extra one cancels out.
int OpenDescriptors() {
  int count = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(fds)) count += entry->d_name[0] != '.';
  ::closedir(fds);
  return count;
}

// The unnamed stream is closed at once, leaving an empty file; a file already there would be
// truncated.
void Touch(const std::string& path) { std::ofstream{path}; }

// Bytewise order puts B (42h) before _ (5Fh) before a (61h) before b (62h); sorting by a locale or
// without regard to case would give another disk order.
TEST(ExpandSources, GlobsComeInBytewiseOrderAndPathsAsGiven) {
  TempDirectory dir;
  for (const char* name : {"b.img", "B.img", "a.img", "_.img", "a.txt"}) Touch(dir.File(name));
  EXPECT_EQ(ExpandSources(dir.File("*.img")),
            (std::vector<std::string>{dir.File("B.img"), dir.File("_.img"), dir.File("a.img"), dir.File("b.img")}));
  // The list is split at colons and the empty piece between two of them gives nothing. A path
  // without wildcards is passed on even if no such file exists, and each glob is sorted within its
  // own place, so a.txt stays ahead of the later images.
  EXPECT_EQ(ExpandSources(dir.File("?.txt") + "::" + "/no/such/file.img" + ":" + dir.File("[ab].img")),
            (std::vector<std::string>{dir.File("a.txt"), "/no/such/file.img", dir.File("a.img"), dir.File("b.img")}));
  // Unlike in a shell, a pattern without a match is dropped rather than kept as a literal name.
  EXPECT_EQ(ExpandSources(dir.File("*.none")), std::vector<std::string>{});
  EXPECT_EQ(ExpandSources(dir.File("$(touch x)*")), std::vector<std::string>{});  // no shell
}

// A letter is valid by its configuration, not by a disk being ready: C is valid and still does not
// open. Plain files stand for the floppy devices here, fd0 present and fd1 absent.
TEST(DriveTable, LettersComeFromTheirVariablesOrTheFloppyDevices) {
  TempDirectory dir;
  Touch(dir.File("fd0"));
  DriveTableOptions options;
  options.default_devices = {{'A', dir.File("fd0")}, {'B', dir.File("fd1")}};
  DriveTable table(MapEnvironment({{"DORV_DRIVE_C", dir.File("c.img")}, {"DORV_DRIVE_D", ""}}), options);
  EXPECT_TRUE(table.Valid('A'));   // the device exists
  EXPECT_FALSE(table.Valid('B'));  // it does not
  EXPECT_TRUE(table.Valid('C'));   // valid, though the image is missing
  EXPECT_FALSE(table.Valid('D'));  // set but empty
  EXPECT_FALSE(table.Valid('E'));
  EXPECT_FALSE(table.Open('C'));
  // The variable takes the place of B's default device: neither fd1 nor b.img exists, yet the
  // letter is now valid.
  DriveTable overridden(MapEnvironment({{"DORV_DRIVE_B", dir.File("b.img")}}), options);
  EXPECT_TRUE(overridden.Valid('B'));
}

// One table is kept throughout, so a failed open must not be remembered, nor a successful one
// outlive the image it came from.
TEST(DriveTable, DiskPutInPlaceOfAMissingOneIsSeenAtTheNextTry) {
  TempDirectory dir;
  DriveTable table = TableFor({{"DORV_DRIVE_A", dir.File("later.img")}});
  EXPECT_FALSE(table.Open('A'));
  FatImage image(dir, "later.img", 360, {"-F", "12"});
  EXPECT_TRUE(table.Open('A'));
  std::filesystem::remove(image.path());
  Touch(image.path());  // no longer a FAT volume
  EXPECT_FALSE(table.Open('A'));
}

TEST(DriveTable, ADirectoryIsReadyWhileItCanBeListed) {
  TempDirectory dir;
  const std::string folder = dir.File("GAMES3");
  DriveTable table = TableFor({{"DORV_DRIVE_A", folder}});
  EXPECT_TRUE(table.Valid('A'));
  EXPECT_FALSE(table.Open('A'));
  std::filesystem::create_directory(folder);
  auto volume = table.Open('A');
  ASSERT_TRUE(volume);
  EXPECT_TRUE(volume->IsHostDirectory());
  EXPECT_FALSE(volume->WriteVolumeLabel(ShortName{'X', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 0, 0));
  // An unknown amount counts as 0 here and so fails the check as well.
  EXPECT_GT(volume->FreeBytes().value_or(0), 0u);
  std::filesystem::remove(folder);
  EXPECT_FALSE(table.Open('A'));  // vanished
}

// The plain file c is left out, while d, a symbolic link to a directory, counts as one. The
// matches keep their closing slash.
TEST(ExpandSources, APatternEndingInASlashMatchesDirectoriesOnly) {
  TempDirectory dir;
  for (const char* name : {"b", "a"}) std::filesystem::create_directory(dir.File(name));
  Touch(dir.File("c"));
  std::filesystem::create_directory_symlink(dir.File("a"), dir.File("d"));
  EXPECT_EQ(ExpandSources(dir.File("*/")),
            (std::vector<std::string>{dir.File("a/"), dir.File("b/"), dir.File("d/")}));
}

// The glob sorts to 1.img, 2.folder, 3.img, so the folder comes between the two images whatever
// order they were made in.
TEST(DriveTable, ChangerTakesTheNextDiskAndRunsOut) {
  TempDirectory dir;
  FatImage first(dir, "1.img", 360, {"-F", "12", "-n", "FIRST"});
  FatImage second(dir, "3.img", 360, {"-F", "12", "-n", "SECOND"});
  std::filesystem::create_directory(dir.File("2.folder"));
  DriveTable table = TableFor({{"DORV_DRIVE_A", dir.File("[0-9].*")}, {"DORV_DRIVE_B", first.path()}});
  // Tells a drive that is not ready from a disk that opens but has no label, so a failed open
  // cannot pass for an unlabeled disk.
  auto label = [&](char letter) {
    auto volume = table.Open(letter);
    if (!volume) return std::string("(not ready)");
    auto found = DosFileSearch(*volume, "*.*", kAttrVolume).Next();
    return found ? DottedName(found->name) : std::string("(no label)");
  };
  EXPECT_EQ(label('A'), "FIRST");
  table.NextDisk('A');
  // A folder's label comes from its name. The dot turns into an underscore, and the eight
  // characters that result fill the name part, so DottedName adds no dot.
  EXPECT_EQ(label('A'), "2_FOLDER");  // images and directories mix
  table.NextDisk('A');
  EXPECT_EQ(label('A'), "SECOND");
  table.NextDisk('A');
  EXPECT_EQ(label('A'), "(not ready)");
  EXPECT_TRUE(table.Valid('A'));
  // A further step past the end neither wraps round to the first disk nor makes the letter
  // invalid.
  table.NextDisk('A');
  EXPECT_EQ(label('A'), "(not ready)");
  table.NextDisk('B');  // a single disk stays in the drive
  EXPECT_EQ(label('B'), "FIRST");
}

// A device that opens but whose every read fails as a bad floppy's does.
class FailingDevice : public SectorDevice {
 public:
  uint64_t SectorCount() const override { return 2880; }
  bool Read(uint64_t, std::span<uint8_t>) override {
    // The bad.img case expects this value back as its fault's error, so it has to be set before
    // the read reports failure.
    errno = EIO;
    return false;
  }
  bool Write(uint64_t, std::span<const uint8_t>) override { return false; }
  bool Flush() override { return false; }
};

TEST(DriveTable, AChangerSaysWhyItsSourceDoesNotOpen) {
  TempDirectory dir;
  FatImage good(dir, "good.img", 360, {"-F", "12"});
  std::ofstream(dir.File("short.img")) << "too short for a boot sector";
  std::filesystem::create_directory(dir.File("folder"));
  const std::string bad = dir.File("bad.img");
  // The file exists, so what goes wrong with it is the read and not a missing path.
  Touch(bad);
  DriveTableOptions options = NoFloppies();
  // Only bad.img gets the failing device; the other paths that reach the hook are opened as usual.
  // The lambda holds bad by reference, which therefore has to outlive the table.
  options.open_device = [&](const std::string& path, DeviceAccess access) -> std::unique_ptr<SectorDevice> {
    if (path == bad) return std::make_unique<FailingDevice>();
    return OpenFileSectorDevice(path, access);
  };
  const std::string sources = dir.File("gone.img") + ":" + dir.File("short.img") + ":" + bad + ":" + good.path() +
                              ":" + dir.File("folder");
  DriveTable table = TableFor({{"DORV_DRIVE_A", sources}, {"DORV_DRIVE_B", dir.File("gone.img")}}, options);
  using Kind = SourceFault::Kind;
  // An empty kind means that the source opens and no fault is expected.
  struct Case {
    std::string path;
    std::optional<Kind> kind;
    int error;
  };
  // The cases stand in the order of the sources list, because each pass looks at the current disk
  // and then steps to the next.
  for (const Case& expected : {Case{dir.File("gone.img"), Kind::kMissing, 0},
                               Case{dir.File("short.img"), Kind::kNotFat, 0}, Case{bad, Kind::kUnreadable, EIO},
                               Case{good.path(), std::nullopt, 0}, Case{dir.File("folder"), std::nullopt, 0}}) {
    // Nothing has called Open before this, so the query has to find the fault by itself.
    auto source = table.CurrentChangerSource('A');
    ASSERT_TRUE(source) << expected.path;
    EXPECT_EQ(source->path, expected.path);
    // An assertion, since the lines below dereference the fault whenever a kind is expected.
    ASSERT_EQ(source->fault.has_value(), expected.kind.has_value()) << expected.path;
    if (expected.kind) {
      EXPECT_EQ(source->fault->kind, *expected.kind) << expected.path;
      EXPECT_EQ(source->fault->error, expected.error) << expected.path;
    }
    table.NextDisk('A');
  }
  EXPECT_FALSE(table.CurrentChangerSource('A'));  // run out
  EXPECT_FALSE(table.CurrentChangerSource('B'));  // one disk: no changer to speak of
  EXPECT_FALSE(table.CurrentChangerSource('C'));
  // Asked of any drive, a single source says why too.
  auto single = table.CurrentSource('B');
  ASSERT_TRUE(single && single->fault);
  EXPECT_EQ(single->fault->kind, Kind::kMissing);
  // The loop has stepped A past all five of its sources, so it has no current one left.
  EXPECT_FALSE(table.CurrentSource('A'));
}

// A variable that is set but matches nothing still makes a valid drive, with a changer of no
// disks.
TEST(DriveTable, GlobThatMatchesNothingLeavesTheDriveEmpty) {
  TempDirectory dir;
  DriveTable table = TableFor({{"DORV_DRIVE_A", dir.File("*.img")}});
  EXPECT_TRUE(table.Valid('A'));
  EXPECT_EQ(table.changer('A')->size(), 0u);
  EXPECT_FALSE(table.Open('A'));
}

TEST(DriveTable, ChangerOverTenThousandImagesKeepsOnlyTheDiskInTheDriveOpen) {
  TempDirectory dir;
  FatImage image(dir, "disk.img", 160, {"-F", "12"});
  std::filesystem::create_directory(dir.File("many"));
  constexpr int kDisks = 10000;
  for (int i = 0; i < kDisks; ++i) {
    // Hard links give ten thousand names without the space of as many images. Numbers from 100000
    // to 109999 all have six digits, so bytewise order is also numeric order.
    ASSERT_EQ(::link(image.path().c_str(), (dir.File("many/" + std::to_string(100000 + i) + ".img")).c_str()), 0);
  }
  DriveTable table = TableFor({{"DORV_DRIVE_A", dir.File("many/*.img")}});
  ASSERT_EQ(table.changer('A')->size(), static_cast<size_t>(kDisks));
  // Taken once the table exists but before any disk is opened, so the table's own descriptors, if
  // it has any, are part of the baseline.
  const int baseline = OpenDescriptors();
  int ready = 0;
  for (int i = 0; i < kDisks; ++i) {
    auto volume = table.Open('A');
    ready += volume != nullptr;
    // Sampled at every thousandth disk, ten times in all. The one descriptor above the baseline is
    // that of the disk in the drive; a disk left open behind it would raise the count.
    if (i % 1000 == 0) {
      EXPECT_EQ(OpenDescriptors(), baseline + 1);
    }
    // Our reference goes first, so that after the step nothing but the table could still keep the
    // old disk open.
    volume.reset();
    table.NextDisk('A');
  }
  EXPECT_EQ(ready, kDisks);
  EXPECT_EQ(OpenDescriptors(), baseline);
  EXPECT_FALSE(table.Open('A'));
}

// Sets access and modification time alike and returns the time in nanoseconds: 1700000000 s and
// 123456789 ns give 1700000000123456789. Seconds are widened before multiplying. The ctime cannot
// be set this way; the call itself moves it to the present.
int64_t SetTimes(const std::string& path, time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  return static_cast<int64_t>(seconds) * 1000000000 + nanoseconds;
}

TEST(DriveTable, AnImageStaysOpenBetweenLooksOnlyWhileItsFileIsUnchanged) {
  TempDirectory dir;
  FatImage image(dir, "disk.img", 360, {"-F", "12", "-n", "FIRST"});
  int opens = 0;
  DriveTableOptions options = NoFloppies();
  options.open_device = [&](const std::string& path, DeviceAccess access) {
    ++opens;
    return OpenFileSectorDevice(path, access);
  };
  DriveTable table = TableFor({{"DORV_DRIVE_A", image.path()}}, options);
  auto label = [&] {
    auto volume = table.Open('A');
    auto found = volume ? DosFileSearch(*volume, "*.*", kAttrVolume).Next() : std::nullopt;
    return found ? DottedName(found->name) : std::string("(none)");
  };
  EXPECT_EQ(label(), "FIRST");
  // The second look is served by the volume already open, which the count of one open confirms.
  EXPECT_EQ(label(), "FIRST");
  EXPECT_EQ(opens, 1);
  // Rewritten in place, its size and mtime kept: the ctime still tells.
  struct stat before;
  ASSERT_EQ(::stat(image.path().c_str(), &before), 0);
  std::vector<uint8_t> bytes = testing::ReadBytes(image.path());
  const std::string first = "FIRST      ", other = "OTHER      ";
  // The search starts after the first 512 bytes because mkfs.fat writes the label into the boot
  // sector too, and the copy wanted is the one in the root directory that the volume search finds.
  auto at = std::search(bytes.begin() + 512, bytes.end(), first.begin(), first.end());
  ASSERT_NE(at, bytes.end());
  testing::PatchBytes(image.path(), static_cast<uint64_t>(at - bytes.begin()),
                      std::vector<uint8_t>(other.begin(), other.end()));
  // Both labels are eleven bytes, so the size is unchanged, and this puts the old mtime back. Only
  // the ctime is left to show the change.
  SetTimes(image.path(), before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
  EXPECT_EQ(label(), "OTHER");
  EXPECT_EQ(opens, 2);
  // An open for writing is never shared, and the next look opens afresh.
  EXPECT_TRUE(table.Open('A', DeviceAccess::kReadWrite));
  EXPECT_EQ(label(), "OTHER");
  // Two opens before, one for writing, and one for the look after it.
  EXPECT_EQ(opens, 4);
}

TEST(DriveTableSource, AnImageGivesItsAbsolutePathStatFactsAndTheHashOfItsHead) {
  TempDirectory directory;
  // A hundred bytes longer than the head, so that there is something outside the hash to change
  // later.
  std::string bytes(kSourceHeadBytes + 100, 'x');
  testing::WriteWholeFile(directory.File("disk.img"), bytes);
  const int64_t mtime = SetTimes(directory.File("disk.img"), 1700000000, 123456789);
  std::filesystem::create_directory(directory.File("sub"));
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(directory.path());
  // A relative path with a detour through sub, which must come back absolute and with the detour
  // removed.
  DriveTable table = TableFor({{"DORV_DRIVE_A", "sub/../disk.img"}});
  std::optional<SourceFacts> facts = table.Source('A');
  // Restored before the first assertion that could leave the test, so that later tests do not run
  // from a directory already removed.
  std::filesystem::current_path(cwd);

  ASSERT_TRUE(facts);
  struct stat st;
  ASSERT_EQ(::stat(directory.File("disk.img").c_str(), &st), 0);
  EXPECT_EQ(facts->path, directory.File("disk.img"));
  EXPECT_FALSE(facts->device);
  EXPECT_EQ(facts->device_id, st.st_dev);
  EXPECT_EQ(facts->inode, st.st_ino);
  EXPECT_EQ(facts->size, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(facts->mtime_ns, mtime);
  EXPECT_EQ(facts->head, XXH3_64bits(bytes.data(), kSourceHeadBytes));

  // Asked without the head, only stat is read; the head comes when it is wanted.
  std::optional<SourceFacts> stat_only =
      TableFor({{"DORV_DRIVE_A", directory.File("disk.img")}}).Source('A', SourceHead::kSkipped);
  ASSERT_TRUE(stat_only);
  EXPECT_EQ(stat_only->mtime_ns, mtime);
  EXPECT_FALSE(stat_only->head);
  ReadSourceHead(*stat_only);
  EXPECT_EQ(stat_only->head, facts->head);

  // Only the head counts: a byte past it leaves the hash, one inside changes it.
  bytes.back() = 'y';
  testing::WriteWholeFile(directory.File("disk.img"), bytes);
  const auto again = TableFor({{"DORV_DRIVE_A", directory.File("disk.img")}}).Source('A');
  EXPECT_EQ(again->head, facts->head);
  // The last byte that still belongs to the head, which pins the exact length that is hashed.
  bytes[kSourceHeadBytes - 1] = 'y';
  testing::WriteWholeFile(directory.File("disk.img"), bytes);
  EXPECT_NE(TableFor({{"DORV_DRIVE_A", directory.File("disk.img")}}).Source('A')->head, facts->head);
}

TEST(DriveTableSource, AFolderIsAsNewAsItsNewestRootEntryADeviceHasNoSizeAndAMissingSourceNothing) {
  TempDirectory directory;
  const std::string folder = directory.File("GAMES");
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(folder + "/DOCS");
  testing::WriteWholeFile(folder + "/DOCS/DEEP.TXT", "deep");
  testing::WriteWholeFile(folder + "/DESCRIPT.ION", "x");
  // Later than any ctime of the test: only an entry's mtime can give it.
  const int64_t newest = SetTimes(folder + "/DESCRIPT.ION", 4102444800, 5);
  // A hundred seconds later than the newest root entry, so a walk into subfolders would give a
  // different mtime.
  SetTimes(folder + "/DOCS/DEEP.TXT", 4102444900, 0);  // below the root: not counted
  std::optional<SourceFacts> facts = TableFor({{"DORV_DRIVE_A", folder + "/"}}).Source('A');
  ASSERT_TRUE(facts);
  // The variable had a closing slash; the reported path does not.
  EXPECT_EQ(facts->path, folder);
  EXPECT_EQ(facts->mtime_ns, newest);
  EXPECT_FALSE(facts->head);
  EXPECT_FALSE(facts->device);
  ReadSourceHead(*facts);  // a folder has none to read
  EXPECT_FALSE(facts->head);

  facts = TableFor({{"DORV_DRIVE_A", "/dev/null"}}).Source('A');
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->device);
  EXPECT_EQ(facts->size, 0);
  EXPECT_FALSE(facts->head);

  // A missing file and a letter without any variable both give no facts at all, rather than facts
  // with empty fields.
  EXPECT_FALSE(TableFor({{"DORV_DRIVE_A", directory.File("gone.img")}}).Source('A'));
  EXPECT_FALSE(TableFor({}).Source('A'));
}

}  // namespace
}  // namespace dorv::platform
