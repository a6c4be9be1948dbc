/*
 * Checks how a real host folder appears as a DOS volume. The tests build a temporary folder with
 * awkward contents, open it with OpenHostDirectory, and compare the entries found by search with
 * FAT attributes, sizes, dates and times. They also read a file through a symbolic link and check
 * how the folder's own name becomes the volume label.
 */
#include "platform/host_directory.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/dos_file_search.h"
#include "tests/support/temp_directory.h"
#include "tests/support/volume_search.h"

namespace dorv::platform {
namespace {

using testing::TempDirectory;

using Seen = testing::SeenEntry;

// Long names are left out of the results, so the expected rows below need only the short ones.
std::vector<Seen> Search(Volume& volume, const std::string& path, uint8_t mask) {
  return testing::SearchVolume(volume, path, mask, testing::LongNames::kLeftOut);
}

void SetTime(const std::string& path, std::time_t when) {
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(when)));
}

using HostDirectoryTest = testing::UtcTest;

TEST_F(HostDirectoryTest, EntriesAreWhatTheHostHoldsLessWhatCannotBeRead) {
  TempDirectory dir;
  const std::string root = dir.File("Disk One");
  std::filesystem::create_directory(root);
  // The stream is a temporary that closes at the end of its statement, so the bytes are written
  // before the time is set.
  auto file = [&](const std::string& name, const std::string& bytes, std::time_t when) {
    std::ofstream(root + "/" + name) << bytes;
    SetTime(root + "/" + name, when);
  };
  file("notes.txt", "abc", 760060800);  // 1994-02-01 00:00:00
  file(".profile", "p", 760060800 + 13 * 3600 + 5 * 60 + 7);
  file("frozen", "f", 0);                    // 1970: the first FAT moment
  file("later", "l", 4354819200);            // 2108-01-01: the last
  // Without the owner's write permission the file must show the read-only attribute.
  std::filesystem::permissions(root + "/frozen", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  std::filesystem::create_directory(root + "/Sub Dir");
  SetTime(root + "/Sub Dir", 760060800);
  file("huge", "", 760060800);
  std::filesystem::resize_file(root + "/huge", 3ull << 30);  // sparse
  SetTime(root + "/huge", 760060800);
  std::filesystem::create_symlink("notes.txt", root + "/link.txt");
  std::filesystem::create_symlink("nowhere", root + "/broken");
  std::filesystem::create_symlink("loop2", root + "/loop1");
  std::filesystem::create_symlink("loop1", root + "/loop2");
  // Opening a FIFO for reading can block until a writer comes, so it must not be listed as a file.
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = root + "/socket";
  // address{} has zeroed sun_path, so the copied path ends in a NUL without one being copied, as
  // long as it is shorter than the array.
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  // bind creates the socket's node in the folder, which is all the test needs; nothing listens on
  // it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto volume = OpenHostDirectory(root, dir.File("no-labels"));
  ASSERT_TRUE(volume);
  // A FAT date packs years since 1980, month and day: 1994 gives 14.
  constexpr uint16_t k19940201 = (14 << 9) | (2 << 5) | 1;
  // Times outside the FAT range are clamped: 1970 becomes 1980-01-01 and 2108 becomes 2107-12-31
  // 23:59:58, whose seconds are stored as 29. The odd second of 13:05:07 is lost, as 7 / 2 = 3.
  const std::vector<Seen> expected = {
      {"PROFIL~1", kAttrArchive | kAttrHidden, 1, k19940201, (13 << 11) | (5 << 5) | 3},
      {"SUBDIR~1", kAttrDirectory, 0, k19940201, 0},
      {"FROZEN", kAttrArchive | kAttrReadOnly, 1, (0 << 9) | (1 << 5) | 1, 0},
      {"HUGE", kAttrArchive, 2147483647, k19940201, 0},
      {"LATER", kAttrArchive, 1, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  std::vector<Seen> all = Search(*volume, "*.*", 0x37);
  // Twelve things were made; the broken link, the two looping links, the FIFO and the socket are
  // left out. The seven that remain stand in byte order of their host names, so "Sub Dir" comes
  // before "frozen".
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0], expected[0]);
  EXPECT_EQ(all[1], expected[1]);
  EXPECT_EQ(all[2], expected[2]);
  EXPECT_EQ(all[3], expected[3]);
  EXPECT_EQ(all[4], expected[4]);
  EXPECT_EQ(all[5].name, "LINK.TXT");  // the link is its file
  EXPECT_EQ(all[5].size, 3u);
  EXPECT_EQ(all[6].name, "NOTES.TXT");

  auto label = Search(*volume, "*.*", kAttrVolume);
  ASSERT_EQ(label.size(), 1u);
  EXPECT_EQ(label[0].name, "DISK ONE");

  DosFileSearch open(*volume, "LINK.TXT", 0x06);
  ASSERT_TRUE(open.Next());
  auto contents = open.OpenMatch();
  ASSERT_TRUE(contents);
  std::vector<uint8_t> bytes(3);
  EXPECT_EQ(contents->ReadAt(0, bytes), 3u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
  EXPECT_TRUE(Search(*volume, "SUBDIR~1\\*.*", 0x37).empty());
  ::close(sock);
}

TEST_F(HostDirectoryTest, TheLabelIsTheFoldersNameOrNone) {
  TempDirectory dir;
  std::filesystem::create_directory(dir.File("caf\xC3\xA9 disks.v2"));
  // The trailing slash must not hide the folder's name, although the part after it is empty.
  auto volume = OpenHostDirectory(dir.File("caf\xC3\xA9 disks.v2") + "/", "/nonexistent");
  ASSERT_TRUE(volume);
  DosFileSearch search(*volume, "*.*", kAttrVolume);
  auto label = search.Next();
  ASSERT_TRUE(label);
  // The two UTF-8 bytes of the accented letter become the single code page 437 byte 82h, the dot
  // becomes an underscore as the eleventh character, and "v2" falls off the end.
  EXPECT_EQ(std::string(label->name.begin(), label->name.end()), "CAF\x82 DISKS_");
  // The file system root has no name to give, unless udev lists its device.
  auto root = OpenHostDirectory("/", "/nonexistent");
  ASSERT_TRUE(root);
  EXPECT_FALSE(DosFileSearch(*root, "*.*", kAttrVolume).Next());
  // A complete \x20 decodes to a space, while \x2, one digit short, stays as it stands.
  EXPECT_EQ(DecodeUdevName("MY\\x20STICK\\x2"), "MY STICK\\x2");
}

}  // namespace
}  // namespace dorv::platform
