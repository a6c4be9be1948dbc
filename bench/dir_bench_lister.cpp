// One run of the directory reading that cataloguing does, as its own process:
// count the files of drive A:'s root, then read their entries.
#include <cstdio>
#include <vector>

#include "console/console.h"
#include "console/disk.h"
#include "platform/environment.h"
#include "tests/support/fake_console.h"

int main(int argc, char** argv) {
  using namespace dorv;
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
