// A console whose only part is a drive table built from given variables, for the
// disk services; no floppy device counts unless a test names one.
#pragma once

#include <map>
#include <string>

#include "console/console.h"
#include "platform/drive_table.h"
#include "platform/environment.h"

namespace dorv::testing {

inline platform::DriveTableOptions NoFloppies() {
  platform::DriveTableOptions options;
  options.default_devices.clear();
  return options;
}

struct DiskConsole {
  explicit DiskConsole(std::map<std::string, std::string> variables,
                       platform::DriveTableOptions options = NoFloppies())
      : drives(platform::MapEnvironment(std::move(variables)), std::move(options)), console(Parts(&drives)) {}

  platform::DriveTable drives;
  console::Console console;

 private:
  static console::ConsoleParts Parts(platform::DriveTable* drives) {
    console::ConsoleParts parts;
    parts.drives = drives;
    return parts;
  }
};

}  // namespace dorv::testing
