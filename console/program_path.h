// Where the running program counts as installed: the directory its own files
// (the databases) live in.
#pragma once

#include <string>

#include "platform/environment.h"

namespace dorv::console {

// The full path of the running program: with DORV_HOME set and not empty, that
// directory made absolute, "/" and the executable's name; else the executable's
// resolved path (empty when there is none). DORV_HOME keeps its ".." steps, which
// only the system can resolve (past a symbolic link, "link/.." is not ".").
std::string ProgramPath(const platform::Environment& environment, const std::string& executable_path);

// The program path up to and including its last "/", or empty when it has none.
std::string ProgramDirectory(const platform::Environment& environment, const std::string& executable_path);

}  // namespace dorv::console
