/*
 * Checks that host files and disk images are opened after a look at what kind of file they are,
 * and that the open never hangs on a FIFO. The first test runs a table of paths through both
 * public openers. The second calls OpenCheckedDescriptor directly and swaps the path between its
 * check and its open.
 */
#include "platform/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "platform/sector_device.h"
#include "tests/support/temp_directory.h"

namespace dorv::platform {
namespace {

using testing::TempDirectory;

// Gives the open flags for a regular file and nothing for any other kind, which refuses it.
std::optional<int> RegularOnly(mode_t mode) { return S_ISREG(mode) ? std::optional(O_RDONLY) : std::nullopt; }

TEST(OpenChecked, OnlyRegularFilesAndBlockDevicesOpenAndNothingElseIsOpened) {
  TempDirectory dir;
  testing::WriteWholeFile(dir.File("disk.img"), std::string(1024, 'd'));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("disk.img", dir.File("link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.File("broken").c_str()), 0);
  struct Case {
    std::string path;
    bool opens;
  };
  // A FIFO is never opened, so neither open can wait on a writer.
  const Case cases[] = {
      {dir.File("disk.img"), true}, {dir.File("link"), true},    {dir.File("fifo"), false},
      {dir.path(), false},          {dir.File("broken"), false}, {dir.File("missing"), false},
      {"/dev/null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto device = OpenFileSectorDevice(c.path, DeviceAccess::kRead);
    EXPECT_EQ(device != nullptr, c.opens);
    if (device) {
      // 1024 bytes make two sectors of 512.
      EXPECT_EQ(device->SectorCount(), 2u);
    }
    auto file = OpenHostFile(c.path);
    EXPECT_EQ(file != nullptr, c.opens);
    if (file) {
      EXPECT_EQ(file->Size(), 1024u);
    }
  }
}

TEST(OpenChecked, PathReplacedByFifoAfterTheCheckOpensTheFileThatWasChecked) {
  TempDirectory dir;
  const std::string image = dir.File("disk.img");
  testing::WriteWholeFile(image, "checked");
  // Runs between the check and the open. The rename replaces the image's name in one step, but the
  // checked file must still be the one that is read.
  auto replace_by_fifo = [&] {
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(std::rename(dir.File("fifo").c_str(), image.c_str()), 0);
  };
  struct stat status;
  // The open runs on its own thread, so that a hang shows up as a timeout and not as a stuck test.
  auto opening = std::async(std::launch::async, [&] { return OpenCheckedDescriptor(image, RegularOnly, status, replace_by_fifo); });
  if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the open waits on the FIFO";
    // Opening a FIFO for reading waits for a writer. Supplying one releases the thread; otherwise
    // get() below would wait forever.
    int writer = ::open(image.c_str(), O_WRONLY | O_NONBLOCK);  // lets it go
    if (writer >= 0) ::close(writer);
  }
  std::optional<int> fd = opening.get();
  ASSERT_TRUE(fd);
  // The seven bytes read leave zeros behind them, which end the string for the comparison.
  char bytes[16] = {};
  EXPECT_EQ(::pread(*fd, bytes, sizeof bytes, 0), 7);
  EXPECT_STREQ(bytes, "checked");
  ::close(*fd);
}

}  // namespace
}  // namespace dorv::platform
