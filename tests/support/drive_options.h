// Drive tables for tests: no floppy device counts unless a test names one.
#pragma once

#include "platform/drive_table.h"

namespace dorv::testing {

inline platform::DriveTableOptions NoFloppies() {
  platform::DriveTableOptions options;
  options.default_devices.clear();
  return options;
}

}  // namespace dorv::testing
