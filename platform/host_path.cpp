/*
 * Finds host files by DOS-style names, trying the exact spelling first and scanning the parent
 * directory only when that fails.
 */
#include "platform/host_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/ascii.h"

namespace dorv::platform {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> ResolveIgnoringCase(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (Exists(path)) return path;
  size_t slash = path.find_last_of('/');
  // Only the last component is matched loosely; the directory part must exist as spelt. A bare
  // name is looked up in "." but returned without a prefix.
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> matches;
  while (dirent* entry = ::readdir(dir)) {
    std::string candidate = entry->d_name;
    if (EqualIgnoringAsciiCase(candidate, name)) matches.push_back(candidate);
  }
  ::closedir(dir);
  if (matches.empty()) return std::nullopt;
  // With both "README" and "readme" present, "Readme" gives "README", whatever order readdir used.
  std::sort(matches.begin(), matches.end());
  std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return prefix + matches.front();
}

bool HostFileExists(const std::string& path) {
  auto resolved = ResolveIgnoringCase(path);
  if (!resolved) return false;
  struct stat st;
  // The match may be a directory or a broken link, so it is checked again.
  return ::stat(resolved->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string HostPathFor(const std::string& path) {
  auto resolved = ResolveIgnoringCase(path);
  return resolved ? *resolved : path;
}

}  // namespace dorv::platform
