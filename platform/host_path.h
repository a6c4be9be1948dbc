// Files of the programs' own directory on the host. DOS names ignore case: a file
// whose last path component matches ignoring ASCII case is the file.
#pragma once

#include <optional>
#include <string>

namespace dorv::platform {

// The existing path that the given one names under the case rule: the path itself
// when it exists as spelt, else the first directory entry (in bytewise order) whose
// name equals the last component ignoring ASCII case. Any kind of entry counts.
std::optional<std::string> ResolveIgnoringCase(const std::string& path);

// True when the path names a file (not a directory) under the case rule. No length
// limit applies.
bool HostFileExists(const std::string& path);

// The path to use when creating or opening the file: the existing spelling when one
// matches, else the path as given.
std::string HostPathFor(const std::string& path);

}  // namespace dorv::platform
