// The label field of the cataloguing job over a fake console and FAT images: the
// label that goes into the catalogue, what is written to the disk, and the lines
// that say why.
#include "cataloguer/cataloguing/cataloguing.h"

#include <gtest/gtest.h>

#include <memory>
#include <algorithm>
#include <filesystem>
#include <set>

#include "console/console.h"
#include "console/disk.h"
#include "platform/sector_device.h"
#include "store/keyed_table.h"
#include "tests/support/disk_console.h"
#include "tests/support/fat_image.h"
#include "tests/support/stored_rows.h"

namespace dorv::cataloguer {
namespace {

using testing::FatImage;
using testing::TempDirectory;

// Keys are queued as plain ints, so these codes stand in one list with letters such as 'G'.
constexpr int kEnter = 13, kTab = 9;

// Sets the stage but runs nothing: drive A is image, the keys are queued and the output starts at
// row 3; a test then calls ConfirmLabel on context. Members are built in the order they are
// declared, so fake, store and row must stay above context, which is made from them.
struct LabelRun {
  LabelRun(const std::string& image, std::deque<int> keys, bool writes_fail = false)
      : fake(testing::FakeConsoleOptions()
                 .Environment({{"DORV_DRIVE_A", image}})
                 .Keys(std::move(keys))
                 .Drives(Options(writes_fail))) {
    context.ScreenRow = 3;
  }

  // With writes_fail, every device that opens is wrapped so that its writes fail while reads still
  // reach the image. That lets a test read the label back after a failed write.
  static platform::DriveTableOptions Options(bool writes_fail) {
    platform::DriveTableOptions options = testing::NoFloppies();
    if (writes_fail) {
      options.open_device = [](const std::string& path, platform::DeviceAccess access) {
        std::unique_ptr<platform::SectorDevice> inner = platform::OpenFileSectorDevice(path, access);
        // A failed open has to stay null. Once wrapped it would be a non-null device, and the
        // caller would take the open for a success.
        if (!inner) return inner;
        return std::unique_ptr<platform::SectorDevice>(std::make_unique<platform::FaultySectorDevice>(
            std::move(inner), platform::FaultySectorDevice::Faults{.writes_fail = true}));
      };
    }
    return options;
  }

  std::string RowText(int screen_row) { return fake.display.Snapshot().RowText(screen_row); }

  testing::FakeConsole fake;
  store::KeyedTableStore store;
  int16_t row = 1;
  RunContext context{fake.console, store, row};
};

class LabelField : public ::testing::Test {
 protected:
  // The counter gives each image a file name of its own, so a test can hold several disks in dir_.
  // An empty label skips the labelling and leaves the disk without one.
  FatImage Disk(const std::string& label) {
    FatImage image(dir_, "disk" + std::to_string(++count_) + ".img", 1440, {});
    if (!label.empty()) image.Label(label);
    return image;
  }
  TempDirectory dir_;
  int count_ = 0;
};

// Two typed blanks come before the name, and neither reaches the label: the result is GAMES and
// six blanks, 11 characters. The value returned and the label read back from the disk must agree,
// since the catalogue's rows are filed under it. The message takes row 4, so the output goes on at
// row 5.
TEST_F(LabelField, TheRowsGoUnderTheTrimmedLabelTheDiskNowCarries) {
  FatImage disk = Disk("");
  std::deque<int> keys = {' ', ' ', 'G', 'A', 'M', 'E', 'S', kEnter};
  LabelRun run(disk.path(), keys);
  EXPECT_EQ(ConfirmLabel(run.context, {}), "GAMES      ");
  EXPECT_EQ(run.RowText(4).substr(0, 23), "Writing volume label...");
  EXPECT_EQ(console::VolumeLabel(run.fake.console, "A:"), "GAMES      ");
  EXPECT_EQ(run.context.ScreenRow, 5);
}

// The typed label is returned even though the write failed, so the rows go under NEW while the
// disk still carries OLD. The failure is found by reading back and is told on the row below the
// writing message.
TEST_F(LabelField, ALabelThatDoesNotReadBackIsSaid) {
  FatImage disk = Disk("OLD");
  LabelRun run(disk.path(), {'N', 'E', 'W', kEnter}, true);
  EXPECT_EQ(ConfirmLabel(run.context, {}), "NEW        ");
  EXPECT_EQ(run.RowText(5).substr(0, 34), "Volume label could not be written.");
  EXPECT_EQ(run.fake.display.Snapshot().At(5, 1).attribute, 12);
  EXPECT_EQ(console::VolumeLabel(run.fake.console, "A:"), "OLD        ");
}

// Typing replaces the character under the cursor: X makes XAME, and after the Tab S makes SAME
// again. What counts is whether the final label differs from the disk's, not whether a key changed
// it on the way.
TEST_F(LabelField, ChangedThenChangedBackWritesNothing) {
  FatImage disk = Disk("SAME");
  // Tab ends a pass that changed the label; the next pass puts it back.
  LabelRun run(disk.path(), {'X', kTab, 'S', kEnter});
  std::string label = ConfirmLabel(run.context, {});
  EXPECT_EQ(label, "SAME       ");
  for (int row = 3; row <= 8; ++row) EXPECT_EQ(run.RowText(row).find("Writing"), std::string::npos) << row;
}

// Thirty Tabs from row 3 would carry the output past row 30 if each extra pass moved it down by
// one; it has to stop at row 16.
TEST_F(LabelField, ExtraPassesStopMovingTheOutputDownAtRow16) {
  FatImage disk = Disk("TABS");
  std::deque<int> keys(30, kTab);
  keys.push_back(kEnter);
  LabelRun run(disk.path(), keys);
  EXPECT_EQ(ConfirmLabel(run.context, {}), "TABS       ");
  EXPECT_EQ(run.context.ScreenRow, 16);
}

// The labels used earlier are held padded to 11 characters, as ConfirmLabel returns them, while
// the message shows the label trimmed. A set entry without its padding would not equal the
// returned label.
TEST_F(LabelField, ALabelUsedEarlierInTheRunAsksAgain) {
  FatImage disk = Disk("DISK1");
  // Enter confirms the same label the second time; another label needs no asking.
  LabelRun same(disk.path(), {kEnter, kEnter});
  EXPECT_EQ(ConfirmLabel(same.context, {"DISK1      "}), "DISK1      ");
  EXPECT_EQ(same.RowText(4).substr(0, 66), "Disk DISK1 was catalogued earlier in this run. Enter replaces it. ");
  EXPECT_EQ(same.fake.display.Snapshot().At(4, 1).attribute, 12);

  // The first Enter brings up the question about DISK1. The new label is typed there, and since
  // DISK2 is not in the set, its Enter ends the field at once.
  LabelRun other(disk.path(), {kEnter, 'D', 'I', 'S', 'K', '2', kEnter});
  EXPECT_EQ(ConfirmLabel(other.context, {"DISK1      "}), "DISK2      ");
}

// The message must fit one 80-column row. With the 11-character label the text up to and including
// the dots takes 40 columns and the ending 20, which leaves 20 for the path: nine d's and
// "/disk1b.img". Without a known source the words "another disk" stand in its place.
TEST(TakenMessage, SaysWhereTheRowsCameFromInEightyColumns) {
  EXPECT_EQ(TakenMessage("DISK1", "/shelf/a.img"), "Disk DISK1 was catalogued from /shelf/a.img. Enter replaces it.");
  EXPECT_EQ(TakenMessage("DISK1", std::nullopt), "Disk DISK1 was catalogued from another disk. Enter replaces it.");
  // A long path keeps its right end, where the file's own name is.
  const std::string path = "/" + std::string(100, 'd') + "/disk1b.img";
  const std::string message = TakenMessage("BACKUP 1993", path);
  EXPECT_EQ(message.size(), 80u);
  EXPECT_EQ(message.substr(0, 40), "Disk BACKUP 1993 was catalogued from ...");
  EXPECT_EQ(message.substr(40), path.substr(path.size() - 20) + ". Enter replaces it.");
}

// A whole cataloguing run of drive A over a fake console, its catalogue in home;
// the keys answer the label field and the prompts, then Esc ends.
struct WholeRun {
  // The whole job runs inside the constructor, so the screen and the database can be looked at as
  // soon as the object exists. Runs given the same home share one catalogue, which is how a test
  // sets up rows for a later run to meet.
  WholeRun(const TempDirectory& home, const std::string& source, std::deque<int> keys,
           platform::DriveTableOptions options = testing::NoFloppies())
      : fake(testing::FakeConsoleOptions()
                 .Environment({{"DORV_DRIVE_A", source}})
                 .Keys(std::move(keys))
                 .Drives(std::move(options))) {
    context.DatabasePath = home.File("dorv-db2.mdb");
    context.ScreenRow = 3;
    try {
      // The job may end by throwing ProgramEnd. It is caught here because an exception leaving the
      // constructor would take the fake console, and the screen to be checked, with it.
      CatalogueDisks(context);
    } catch (const console::ProgramEnd&) {
    }
  }

  std::string Screen() { return fake.display.Snapshot().ToString(); }

  testing::FakeConsole fake;
  store::KeyedTableStore store;
  int16_t row = 1;
  RunContext context{fake.console, store, row};
};

// Cuts text longer than width as well as filling up shorter text, so the result has exactly width
// characters.
std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// A file row's description, or a directory row's ("<DIR> " first).
testing::StoredRow Stored(const std::string& name, int64_t size, const std::string& date, const std::string& time,
                          bool directory) {
  std::string description = directory ? "<DIR> " : "";
  // A file's flag is one zero byte, not an empty string, so it is built with a count; the literal
  // "\0" would convert to an empty string. The label is fixed, so disks compared with these rows
  // must be labelled WORK.
  return {Padded("WORK", 11), name, size, date, time, Padded(description, 200), directory ? "D" : std::string(1, '\0'),
          0};
}

class Rows : public ::testing::Test {
 protected:
  // One Enter accepts the disk's own label. The condition leaves out the free-space row, whose
  // flag is F, byte 46 in hexadecimal. The rows are sorted so that a comparison does not depend on
  // the order they were stored in. Calls within one test add to the same catalogue in home_.
  std::vector<testing::StoredRow> Catalogued(const std::string& source) {
    WholeRun run(home_, source, {kEnter});
    auto rows = testing::StoredRows(run.context.DatabasePath, "CFLAG1 <> X'46'");
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  TempDirectory dir_;
  TempDirectory home_;
};

TEST_F(Rows, WhatTheDirectoryWasReadAsDecidesTheRowAndADirectoryIsFoundByItsOwnName) {
  FatImage image(dir_, "hostile.img", 1440, {});
  image.Label("WORK");
  // Each of the patched directories has a file before it that its name, taken as
  // a wildcard, would match.
  image.Copy("AXB", "axb", "1990-01-02 03:04:00");
  image.MakeDirectory("AQB", "1993-12-25 14:30:00");
  image.Copy("CZ", "cz", "1990-01-02 03:04:00");
  image.MakeDirectory("CSTAR", "1994-05-07 09:05:00");
  image.MakeDirectory("DESCRIPT.ION", "1995-06-07 08:09:00");
  image.Copy("ODD.TXT", "five!", "1994-05-07 13:05:00");
  // The name becomes A?B, which as a pattern would match the file AXB copied before it. The
  // directory's row must still get its own date, 12-25-93, and not the file's 1-02-90.
  image.PatchSlot("AQB        ", 1, {'?'});
  // Four bytes are overwritten, so CSTAR becomes C* with nothing behind it. As a pattern it would
  // match CZ, which comes first.
  image.PatchSlot("CSTAR      ", 1, {'*', ' ', ' ', ' '});
  // Byte 11 of a FAT directory slot holds the attributes. 0x44 lacks the directory bit, 0x10, but
  // equals the letter D that marks a directory row, so a check of the byte alone would take this
  // five-byte file for a directory.
  image.PatchSlot("ODD     TXT", 11, {0x44});
  EXPECT_EQ(Catalogued(image.path()), (std::vector<testing::StoredRow>{
                                          Stored("A?B     .   ", 0, "12-25-93", "14:30 ", true),
                                          Stored("AXB     .   ", 3, " 1-02-90", " 3:04 ", false),
                                          Stored("C*      .   ", 0, " 5-07-94", " 9:05 ", true),
                                          Stored("CZ      .   ", 2, " 1-02-90", " 3:04 ", false),
                                          Stored("DESCRIPT.ION", 0, " 6-07-95", " 8:09 ", true),
                                          Stored("ODD     .TXT", 5, " 5-07-94", "13:05 ", false),
                                      }));
}

TEST_F(Rows, AFoldersSubdirectoryNamedDescriptIonIsADirectoryRow) {
  std::filesystem::create_directory(dir_.File("WORK"));
  std::filesystem::create_directory(dir_.File("WORK/descript.ion"));
  auto rows = Catalogued(dir_.File("WORK"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "DESCRIPT.ION");
  EXPECT_EQ(rows[0].description.substr(0, 6), "<DIR> ");
}

// Reads of sectors first to last fail; every other read goes through.
class SectorsFail : public platform::SectorDevice {
 public:
  // The range includes both ends: with 1 and 18, sector 0 and sector 19 still read.
  SectorsFail(std::unique_ptr<SectorDevice> inner, uint64_t first, uint64_t last)
      : inner_(std::move(inner)), first_(first), last_(last) {}
  uint64_t SectorCount() const override { return inner_->SectorCount(); }
  bool Read(uint64_t first_sector, std::span<uint8_t> out) override {
    uint64_t end = first_sector + out.size() / 512;
    // Fails a read that touches the range at all, not just one that starts in it. With the range 1
    // to 18, a 1024-byte read at sector 0 has end 2 and fails, while a 512-byte read there has end
    // 1 and goes through.
    if (first_sector <= last_ && end > first_) return false;
    return inner_->Read(first_sector, out);
  }
  bool Write(uint64_t first_sector, std::span<const uint8_t> data) override { return inner_->Write(first_sector, data); }
  bool Flush() override { return inner_->Flush(); }

 private:
  std::unique_ptr<SectorDevice> inner_;
  uint64_t first_, last_;
};

TEST_F(Rows, AFreeSpaceQueryThatFailsLeavesTheOldRowsAndSaysNotReady) {
  FatImage image(dir_, "work.img", 1440, {"-F", "12"});
  image.Label("WORK");
  image.Copy("README.TXT", "r");
  auto before = Catalogued(image.path());
  ASSERT_EQ(before.size(), 1u);
  image.Copy("NEW.TXT", "n");

  // The directory still reads: the root of a FAT12 floppy lies past its FATs.
  platform::DriveTableOptions options = testing::NoFloppies();
  options.open_device = [](const std::string& path, platform::DeviceAccess access) {
    // On this floppy sector 0 is the boot sector, the two FATs fill sectors 1 to 18 and the root
    // starts at 19. The free space has to be counted from the FATs, so that query fails while the
    // listing succeeds.
    return std::make_unique<SectorsFail>(platform::OpenFileSectorDevice(path, access), 1, 18);
  };
  WholeRun run(home_, image.path(), {kEnter}, options);
  std::string screen = run.Screen();
  EXPECT_NE(screen.find("Loading directory..."), std::string::npos);
  EXPECT_NE(screen.find("         Drive A: is not ready."), std::string::npos);
  // The failure must come before the old rows are touched. NEW.TXT is on the disk by now, yet the
  // catalogue keeps the single file row and the free-space row of the first run.
  EXPECT_EQ(screen.find("Adding new files"), std::string::npos);
  auto after = testing::StoredRows(run.context.DatabasePath);
  ASSERT_EQ(after.size(), 2u);  // the file's row and the old free-space row
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1].flag1, "F");
}

// A floppy in a real drive is known by its label alone: filing it under a label
// another image holds asks nothing.
TEST_F(Rows, ADiskInADeviceTakesItsLabelWithoutAQuestion) {
  FatImage image(dir_, "image.img", 1440, {});
  image.Label("WORK");
  image.Copy("IMAGE.TXT", "i");
  FatImage floppy(dir_, "floppy.img", 1440, {});
  floppy.Label("WORK");
  floppy.Copy("FLOPPY.TXT", "f");
  ASSERT_EQ(Catalogued(image.path()).size(), 1u);
  // A character device whose sectors are the floppy's.
  platform::DriveTableOptions options = testing::NoFloppies();
  // The path is ignored, so whatever drive A names, the floppy's sectors are read. The image is
  // captured by reference and has to outlive the run.
  options.open_device = [&](const std::string&, platform::DeviceAccess access) {
    return platform::OpenFileSectorDevice(floppy.path(), access);
  };
  WholeRun run(home_, "/dev/null", {kEnter}, options);
  EXPECT_EQ(run.Screen().find("Enter replaces it."), std::string::npos) << run.Screen();
  auto rows = testing::StoredRows(run.context.DatabasePath, "CFLAG1 <> X'46'");
  // The floppy's rows replace those of the image filed under the same label: IMAGE.TXT is gone,
  // without a question having been asked.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "FLOPPY  .TXT");
}

TEST_F(Rows, ALabelTypedAtTheQuestionIsAskedAboutInItsTurn) {
  auto disk = [&](const std::string& name, const std::string& label) {
    FatImage image(dir_, name + ".img", 1440, {});
    image.Label(label);
    image.Copy(name + ".TXT", name);
    return image;
  };
  FatImage one = disk("ONE", "DISK1"), two = disk("TWO", "DISK2"), three = disk("THREE", "DISK1");
  Catalogued(one.path());
  Catalogued(two.path());
  // The first Enter takes the disk's label, DISK1, which image ONE already holds, so a question
  // follows. DISK2 is typed there, but TWO holds that one, so a second question follows and the
  // last Enter answers it. ONE's row stays as it was, and THREE's replaces TWO's.
  WholeRun run(home_, three.path(), {kEnter, 'D', 'I', 'S', 'K', '2', kEnter, kEnter});
  const std::string screen = run.Screen();
  EXPECT_NE(screen.find("Disk DISK1 was catalogued from "), std::string::npos) << screen;
  EXPECT_NE(screen.find("Disk DISK2 was catalogued from "), std::string::npos) << screen;
  auto rows = testing::StoredRows(run.context.DatabasePath, "CFLAG1 <> X'46'");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label + rows[0].name, "DISK1      ONE     .TXT");
  EXPECT_EQ(rows[1].label + rows[1].name, "DISK2      THREE   .TXT");
}

}  // namespace
}  // namespace dorv::cataloguer
