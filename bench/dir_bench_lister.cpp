// One run of the directory reading that cataloguing does, as its own process:
// count the files of drive A:'s root, then read their entries. With --free IMAGE,
// mount the image and count its free clusters instead.
#include <cstdio>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/disk.h"
#include "platform/environment.h"
#include "platform/fat_volume.h"
#include "tests/support/fake_console.h"

int main(int argc, char** argv) {
  using namespace dorv;
  if (argc == 3 && std::string_view(argv[1]) == "--free") {
    auto volume = platform::FatVolume::Mount(platform::OpenFileSectorDevice(argv[2], platform::DeviceAccess::kRead));
    auto free = volume ? volume->FreeClusterCount() : std::nullopt;
    if (!free) return 1;
    std::printf("%u free clusters\n", *free);
    return 0;
  }
  testing::FakeConsole fake(testing::FakeConsoleOptions().Environment(platform::ProcessEnvironment()).Drives());
  console::Console& console = fake.console;
  std::string spec = argc > 1 ? argv[1] : "A:*.*";
  int32_t count = console::FileCount(console, spec);
  std::vector<console::DiskEntry> entries(static_cast<size_t>(count));
  uint32_t total = 0;
  console::ReadDirEntries(console, spec, total, entries);
  std::printf("%d files, %u bytes\n", count, total);
  return 0;
}
