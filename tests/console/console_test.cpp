#include "console/console.h"

#include <gtest/gtest.h>

#include "console/screen.h"
#include "tests/support/fake_console.h"

namespace dorv::console {
namespace {

TEST(PrintAt, WritesCellsWithoutMovingTheCursor) {
  testing::FakeConsole fake;
  Locate(fake.console, 5, 7);
  PrintAt(fake.console, "Hi", 3, 80, 30);
  auto screen = fake.display.Snapshot();
  EXPECT_EQ(screen.At(3, 80).character, 'H');
  EXPECT_EQ(screen.At(4, 1).character, 'i');  // runs on into the next row
  EXPECT_EQ(screen.At(4, 1).attribute, 30);
  EXPECT_EQ(fake.display.Cursor(), std::make_pair(5, 7));
}

}  // namespace
}  // namespace dorv::console
