#include "console/program_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "console/console.h"

namespace dorv::console {
namespace {

// Drops the steps that never change what a path names ("." and empty ones) and
// keeps every other, ".." included.
std::string WithoutEmptySteps(std::string_view path) {
  // The leading slash is set here because the loop drops the empty step before it: "/a//./b/"
  // becomes "/a/b", "//" becomes "/" and "./" becomes empty.
  std::string result = path.starts_with('/') ? "/" : "";
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (step.empty() || step == ".") continue;
    if (!result.empty() && result.back() != '/') result += '/';
    result += step;
  }
  return result;
}

std::string NameOf(const std::string& executable_path) {
  size_t slash = executable_path.rfind('/');
  return slash == std::string::npos ? executable_path : executable_path.substr(slash + 1);
}

// The executable's path is resolved already; the directory it is compared with is
// resolved here, so that a bin directory reached through a link still counts.
bool RunsFrom(const std::string& executable_path, const std::string& installed_directory) {
  if (installed_directory.empty() || executable_path.empty()) return false;
  std::filesystem::path directory = std::filesystem::path(executable_path).parent_path();
  std::error_code error;
  // The weak form resolves the part of the path that exists and keeps the rest, so a missing bin
  // directory is no error by itself.
  std::filesystem::path installed = std::filesystem::weakly_canonical(installed_directory, error);
  if (error) installed = installed_directory;
  return directory == installed.lexically_normal();
}

std::string UserHome(const platform::Environment& environment) {
  if (auto home = platform::NonEmpty(environment, "HOME")) return *home;
  // The record is in storage the C library may reuse, so its directory is copied into the returned
  // string.
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

}  // namespace

std::optional<std::string> InstalledDataDirectory(const platform::Environment& environment,
                                                  const std::string& executable_path,
                                                  const std::string& installed_directory) {
  // ProgramPath relies on this empty result to reach its own DORV_HOME branch.
  if (platform::NonEmpty(environment, "DORV_HOME")) return std::nullopt;
  if (!RunsFrom(executable_path, installed_directory)) return std::nullopt;
  auto data_home = platform::NonEmpty(environment, "XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is to be ignored.
  std::string base = data_home && data_home->front() == '/' ? *data_home : UserHome(environment) + "/.local/share";
  // A base ending in a slash would leave an empty step: "/x/" gives "/x//dorv", cleaned to
  // "/x/dorv".
  return WithoutEmptySteps(base + "/dorv");
}

std::string ProgramPath(const platform::Environment& environment, const std::string& executable_path,
                        const std::string& installed_directory) {
  if (auto data = InstalledDataDirectory(environment, executable_path, installed_directory)) {
    return *data + "/" + NameOf(executable_path);
  }
  auto home = platform::NonEmpty(environment, "DORV_HOME");
  if (!home) return executable_path;

  std::string directory = *home;
  if (directory.front() != '/') {
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    // Without a current directory the value is kept as given.
    if (!error) directory = current.string() + "/" + directory;
  }
  directory = WithoutEmptySteps(directory);
  // The root is cleared because the return adds a slash of its own; "/" would otherwise give
  // "//name".
  if (directory == "/") directory.clear();
  return directory + "/" + NameOf(executable_path);
}

std::string ProgramDirectory(const platform::Environment& environment, const std::string& executable_path,
                             const std::string& installed_directory) {
  std::string path = ProgramPath(environment, executable_path, installed_directory);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ProgramDirectory(const Console& console) {
  // With DORV_HOME the executable's name is cut off again: it is not read.
  if (platform::NonEmpty(console.environment(), "DORV_HOME")) {
    return ProgramDirectory(console.environment(), std::string(), console.installed_directory());
  }
  return ProgramDirectory(console.environment(), console.executable_path(), console.installed_directory());
}

void MakeDataDirectory(const Console& console) {
  // No data directory with DORV_HOME, and no need to read the executable's path.
  if (platform::NonEmpty(console.environment(), "DORV_HOME")) return;
  auto data = InstalledDataDirectory(console.environment(), console.executable_path(), console.installed_directory());
  if (!data) return;
  for (size_t slash = data->find('/', 1);; slash = data->find('/', slash + 1)) {
    // An existing step, or one that cannot be made, is the database's to report.
    ::mkdir(data->substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos) break;
  }
}

}  // namespace dorv::console
