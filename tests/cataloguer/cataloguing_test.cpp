// The label field of the cataloguing job over a fake console and FAT images: the
// label that goes into the catalogue, what is written to the disk, and the lines
// that say why.
#include "cataloguer/cataloguing/cataloguing.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "console/console.h"
#include "console/disk.h"
#include "platform/sector_device.h"
#include "store/keyed_table.h"
#include "tests/support/disk_console.h"
#include "tests/support/fat_image.h"

namespace dorv::cataloguer {
namespace {

using testing::FatImage;
using testing::TempDirectory;

constexpr int kEnter = 13, kTab = 9;

struct LabelRun {
  LabelRun(const std::string& image, std::deque<int> keys, bool writes_fail = false)
      : fake(testing::FakeConsoleOptions()
                 .Environment({{"DORV_DRIVE_A", image}})
                 .Keys(std::move(keys))
                 .Drives(Options(writes_fail))) {
    context.ScreenRow = 3;
  }

  static platform::DriveTableOptions Options(bool writes_fail) {
    platform::DriveTableOptions options = testing::NoFloppies();
    if (writes_fail) {
      options.open_device = [](const std::string& path, platform::DeviceAccess access) {
        std::unique_ptr<platform::SectorDevice> inner = platform::OpenFileSectorDevice(path, access);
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
  FatImage Disk(const std::string& label) {
    FatImage image(dir_, "disk" + std::to_string(++count_) + ".img", 1440, {});
    if (!label.empty()) image.Label(label);
    return image;
  }
  TempDirectory dir_;
  int count_ = 0;
};

TEST_F(LabelField, TheRowsGoUnderTheTrimmedLabelTheDiskNowCarries) {
  FatImage disk = Disk("");
  std::deque<int> keys = {' ', ' ', 'G', 'A', 'M', 'E', 'S', kEnter};
  LabelRun run(disk.path(), keys);
  EXPECT_EQ(ConfirmLabel(run.context, {}), "GAMES      ");
  EXPECT_EQ(run.RowText(4).substr(0, 23), "Writing volume label...");
  EXPECT_EQ(console::VolumeLabel(run.fake.console, "A:"), "GAMES      ");
  EXPECT_EQ(run.context.ScreenRow, 5);
}

TEST_F(LabelField, ALabelThatDoesNotReadBackIsSaid) {
  FatImage disk = Disk("OLD");
  LabelRun run(disk.path(), {'N', 'E', 'W', kEnter}, true);
  EXPECT_EQ(ConfirmLabel(run.context, {}), "NEW        ");
  EXPECT_EQ(run.RowText(5).substr(0, 34), "Volume label could not be written.");
  EXPECT_EQ(run.fake.display.Snapshot().At(5, 1).attribute, 12);
  EXPECT_EQ(console::VolumeLabel(run.fake.console, "A:"), "OLD        ");
}

TEST_F(LabelField, ChangedThenChangedBackWritesNothing) {
  FatImage disk = Disk("SAME");
  // Tab ends a pass that changed the label; the next pass puts it back.
  LabelRun run(disk.path(), {'X', kTab, 'S', kEnter});
  std::string label = ConfirmLabel(run.context, {});
  EXPECT_EQ(label, "SAME       ");
  for (int row = 3; row <= 8; ++row) EXPECT_EQ(run.RowText(row).find("Writing"), std::string::npos) << row;
}

TEST_F(LabelField, ExtraPassesStopMovingTheOutputDownAtRow16) {
  FatImage disk = Disk("TABS");
  std::deque<int> keys(30, kTab);
  keys.push_back(kEnter);
  LabelRun run(disk.path(), keys);
  EXPECT_EQ(ConfirmLabel(run.context, {}), "TABS       ");
  EXPECT_EQ(run.context.ScreenRow, 16);
}

TEST_F(LabelField, ALabelUsedEarlierInTheRunAsksAgain) {
  FatImage disk = Disk("DISK1");
  // Enter confirms the same label the second time; another label needs no asking.
  LabelRun same(disk.path(), {kEnter, kEnter});
  EXPECT_EQ(ConfirmLabel(same.context, {"DISK1      "}), "DISK1      ");
  EXPECT_EQ(same.RowText(4).substr(0, 46), "Disk DISK1 was catalogued earlier in this run.");
  EXPECT_EQ(same.fake.display.Snapshot().At(4, 1).attribute, 12);

  LabelRun other(disk.path(), {kEnter, 'D', 'I', 'S', 'K', '2', kEnter});
  EXPECT_EQ(ConfirmLabel(other.context, {"DISK1      "}), "DISK2      ");
}

}  // namespace
}  // namespace dorv::cataloguer
