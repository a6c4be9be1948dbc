// A fake console with a drive table built from given variables, for the disk
// services; no floppy device counts unless a test names one.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/drive_table.h"
#include "tests/support/drive_options.h"
#include "tests/support/fake_console.h"

namespace dorv::testing {

struct DiskConsole : FakeConsole {
  explicit DiskConsole(std::map<std::string, std::string> variables,
                       platform::DriveTableOptions options = NoFloppies())
      : FakeConsole(FakeConsoleOptions().Environment(std::move(variables)).Drives(std::move(options))) {}
};

}  // namespace dorv::testing
