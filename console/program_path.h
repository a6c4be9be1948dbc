// Where the running program counts as installed: the directory its own files
// (the databases) live in.
#pragma once

#include <optional>
#include <string>

#include "platform/environment.h"

namespace dorv::console {

class Console;

// The full path of the running program, as its databases see it:
// - with DORV_HOME set and not empty, that directory made absolute, "/" and the
//   executable's name. DORV_HOME keeps its ".." steps, which only the system can
//   resolve (past a symbolic link, "link/.." is not ".");
// - else, for a copy in installed_directory (the bin directory the build installs
//   into), its data directory (InstalledDataDirectory), "/" and the name;
// - else the executable's resolved path (empty when there is none).
// An empty installed_directory stands for a build that installs nowhere.
std::string ProgramPath(const platform::Environment& environment, const std::string& executable_path,
                        const std::string& installed_directory);

// The program path up to and including its last "/", or empty when it has none.
std::string ProgramDirectory(const platform::Environment& environment, const std::string& executable_path,
                             const std::string& installed_directory);
std::string ProgramDirectory(const Console& console);

// For an installed copy run without DORV_HOME: $XDG_DATA_HOME/dorv, or
// $HOME/.local/share/dorv when XDG_DATA_HOME is unset, empty or relative (the
// home from the user database when HOME is unset too). Nothing for any other run.
std::optional<std::string> InstalledDataDirectory(const platform::Environment& environment,
                                                  const std::string& executable_path,
                                                  const std::string& installed_directory);

// Makes the run's data directory when it is an installed copy's and missing, each
// new step private to the user (0700). A directory that cannot be made is left to
// the opening of the database to report.
void MakeDataDirectory(const Console& console);

}  // namespace dorv::console
