/*
 * Checks that a volume built from a flat list of entries shows the same tree as a folder on disk.
 * Entries made by the small helpers go into OpenEntryVolume, and DOS searches then read back
 * names, attributes, sizes and times. One test compares the result with OpenHostDirectory on a
 * real folder; the others feed it odd paths, or read file bytes through a callback. The callback
 * gets the entry itself, so a key stored in the entry is enough to find its bytes.
 */
#include "platform/entry_volume.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dos_file_search.h"
#include "platform/host_directory.h"
#include "tests/support/temp_directory.h"
#include "tests/support/volume_search.h"

namespace dorv::platform {
namespace {

using testing::TempDirectory;

using Seen = testing::SeenEntry;

// The default mask 0x37 sets the read-only, hidden, system, directory and archive bits but not the
// label bit 0x08, so labels have to be asked for separately. Long names are kept, so comparing two
// results compares them too.
std::vector<Seen> Search(Volume& volume, const std::string& path, uint8_t mask = 0x37) {
  return testing::SearchVolume(volume, path, mask, testing::LongNames::kKept);
}

class BytesFile : public ReadableFile {
 public:
  explicit BytesFile(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  std::optional<size_t> ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    // Reading at or past the end is a success of 0 bytes, not a failure. The check also keeps the
    // subtraction below from wrapping round.
    if (offset >= bytes_.size()) return 0;
    // With 11 bytes held, a 10-byte read at offset 8 gives min(10, 3) = 3.
    size_t n = std::min<size_t>(out.size(), bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
    return n;
  }

 private:
  std::string bytes_;
};

using EntryVolumeTest = testing::UtcTest;

VolumeEntry File(std::string path, uint64_t size, int64_t mtime = 0, uint64_t key = 0) {
  VolumeEntry entry;
  entry.path = std::move(path);
  entry.size = size;
  entry.mtime = mtime;
  entry.key = key;
  return entry;
}

VolumeEntry Directory(std::string path, int64_t mtime) {
  VolumeEntry entry = File(std::move(path), 0, mtime);
  entry.directory = true;
  return entry;
}

VolumeEntry Cp437(VolumeEntry entry) {
  entry.cp437_name = true;
  return entry;
}

constexpr int64_t k1994 = 760060800;  // 1994-02-01 00:00:00

// The same names and times as a folder and as a list of entries give the same
// entries, aliases, hidden files and clamped sizes included.
TEST_F(EntryVolumeTest, EntriesAreWhatTheSameFolderGives) {
  TempDirectory dir;
  const std::string root = dir.File("disk");
  std::filesystem::create_directories(root + "/Long Folder Name/deeper");
  struct Made {
    std::string path;
    uint64_t size;
    int64_t mtime;
  };
  // The names are chosen to compete for aliases: README.TXT and readme.txt differ only in case,
  // and .document and .docs both shorten to DOC. The 3 GB size is above 2147483647, where sizes
  // are clamped.
  const std::vector<Made> files = {
      {"README.TXT", 3, k1994},
      {"readme.txt", 4, k1994 + 61},
      {"A long name.document", 5, k1994 + 3600},
      {"A long name.docs", 6, k1994 + 7200},
      {".hidden", 1, k1994},
      {"caf\xC3\xA9.txt", 2, k1994},
      {"huge.bin", 3ull << 30, k1994},
      {"Long Folder Name/inner file.txt", 7, k1994 + 86400},
      {"Long Folder Name/deeper/X.Y", 8, k1994 + 2 * 86400},
  };
  std::vector<VolumeEntry> entries;
  auto set_time = [](const std::string& path, int64_t when) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::from_sys(
                                               std::chrono::system_clock::from_time_t(when)));
  };
  for (const Made& file : files) {
    std::ofstream(root + "/" + file.path).close();
    // Growing the file changes its time, so the time is set only afterwards.
    std::filesystem::resize_file(root + "/" + file.path, file.size);
    set_time(root + "/" + file.path, file.mtime);
    entries.push_back(File(file.path, file.size, file.mtime));
  }
  // Folder times wait until the loop is done, because creating a file inside a folder updates that
  // folder's time.
  set_time(root + "/Long Folder Name/deeper", k1994 + 5);
  set_time(root + "/Long Folder Name", k1994 + 9);
  // The two ways to list a directory: a path ending in a slash without the flag, and the flag
  // without a slash.
  entries.push_back(File("Long Folder Name/deeper/", 0, k1994 + 5));
  entries.push_back(Directory("Long Folder Name", k1994 + 9));

  auto folder = OpenHostDirectory(root, "/nonexistent");
  auto listed = OpenEntryVolume(entries, "disk", nullptr);
  ASSERT_TRUE(folder && listed);
  for (const std::string path : {"*.*", "LONGFO~1\\*.*", "LONGFO~1\\DEEPER\\*.*"}) {
    std::vector<Seen> expected = Search(*folder, path);
    EXPECT_EQ(Search(*listed, path), expected) << path;
    // Two empty results would compare equal, so a minimum is needed: the root has seven files and
    // one folder, which makes 8.
    EXPECT_GE(expected.size(), path == "*.*" ? 8u : 1u) << path;
  }
  EXPECT_EQ(listed->FreeBytes(), 0u);
  EXPECT_TRUE(listed->IsHostDirectory());
}

TEST_F(EntryVolumeTest, PathsThatLeaveTheDiskAreLeftOutAndDeeperOnesImplyDirectories) {
  // The first six paths must vanish without spoiling the rest. Of two files with one path the
  // later wins, so TWICE.TXT has size 6, and BOTH ends as a directory of size 0.
  std::vector<VolumeEntry> entries = {
      File("/etc/passwd", 1),
      File("../up.txt", 1),
      File("SUB/../../x.txt", 1),
      File("A//B.TXT", 1),
      File("", 1),
      File(std::string("NUL\0.TXT", 8), 1),
      File("./DOT.TXT", 2, k1994),
      File("SUB/IN.TXT", 3, k1994 + 2),
      File("SUB/DEEP/IN.TXT", 4, k1994 + 4),
      File("TWICE.TXT", 5),
      File("TWICE.TXT", 6),
      File("BOTH", 7),  // a file, then a directory of the same path
      File("BOTH/IN.TXT", 8),
  };
  auto volume = OpenEntryVolume(entries, "", nullptr);
  ASSERT_TRUE(volume);
  std::vector<std::string> names;
  for (const Seen& seen : Search(*volume, "*.*")) names.push_back(seen.name + ":" + std::to_string(seen.size));
  EXPECT_EQ(names, (std::vector<std::string>{"BOTH:0", "DOT.TXT:2", "SUB:0", "TWICE.TXT:6"}));
  auto sub = Search(*volume, "SUB", kAttrDirectory);
  ASSERT_EQ(sub.size(), 1u);
  // SUB has no entry of its own, so its time comes from SUB/DEEP/IN.TXT, two levels down: 4
  // seconds past midnight, stored in units of two seconds as 2.
  EXPECT_EQ(sub[0].time, (0 << 11) | (0 << 5) | 2);  // the newest time below it
  EXPECT_EQ(Search(*volume, "SUB\\DEEP\\*.*").size(), 1u);
  EXPECT_TRUE(Search(*volume, "*.*", kAttrVolume).empty());  // no label

  // A path of a hundred thousand steps: its top directory, no deeper than DOS goes.
  std::string deep;
  for (int k = 0; k < 100000; ++k) deep += "A/";
  auto hostile = OpenEntryVolume({File(deep + "F.TXT", 1, k1994)}, "", nullptr);
  ASSERT_TRUE(hostile);
  EXPECT_EQ(Search(*hostile, "A", kAttrDirectory).size(), 1u);
  EXPECT_EQ(Search(*hostile, "A\\A\\*.*").size(), 1u);
}

TEST_F(EntryVolumeTest, FilesAreReadThroughTheReaderAndTheLabelIsFoldedAsAFoldersName) {
  std::vector<VolumeEntry> entries = {
      File("DESCRIPT.ION", 11, k1994, 7),
      Cp437(File("\x82T\x90.TXT", 1, k1994 + 3600, 8)),
  };
  std::vector<uint64_t> asked;
  // Whichever entry is asked for, the callback gives the same 11 bytes; the recorded keys tell
  // which one it was.
  auto volume = OpenEntryVolume(entries, "My disk: v2.0 final", [&](const VolumeEntry& entry) {
    asked.push_back(entry.key);
    return std::make_unique<BytesFile>("A.TXT hello");
  });
  ASSERT_TRUE(volume);
  auto label = Search(*volume, "*.*", kAttrVolume);
  ASSERT_EQ(label.size(), 1u);
  // A label holds 11 characters: the colon becomes an underscore and the rest is cut after "V2".
  // The dot is only the display's break after the eighth character.
  EXPECT_EQ(label[0].name, "MY DISK_. V2");
  EXPECT_EQ(label[0].time, 1 << 11);  // the newest entry's time
  auto all = Search(*volume, "*.*");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].long_name, "\xC3\xA9T\xC3\x89.TXT");  // code page 437 names become UTF-8, as a host's
  DosFileSearch search(*volume, "DESCRIPT.ION", 0x27);
  ASSERT_TRUE(search.Next());
  auto file = search.OpenMatch();
  ASSERT_TRUE(file);
  std::vector<uint8_t> bytes(11);
  EXPECT_EQ(file->ReadAt(0, bytes), 11u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "A.TXT hello");
  // A single key shows that the listings above opened nothing; only OpenMatch called the reader.
  EXPECT_EQ(asked, std::vector<uint64_t>{7});
  ShortName name;
  name.fill('X');
  EXPECT_FALSE(volume->WriteVolumeLabel(name, 0, 0));
}

}  // namespace
}  // namespace dorv::platform
