#include "console/program_path.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace dorv::console {
namespace {

// Drops the steps that never change what a path names ("." and empty ones) and
// keeps every other, ".." included.
std::string WithoutEmptySteps(std::string_view path) {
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

}  // namespace

std::string ProgramPath(const platform::Environment& environment, const std::string& executable_path) {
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
  if (directory == "/") directory.clear();

  size_t slash = executable_path.rfind('/');
  std::string name = slash == std::string::npos ? executable_path : executable_path.substr(slash + 1);
  return directory + "/" + name;
}

std::string ProgramDirectory(const platform::Environment& environment, const std::string& executable_path) {
  std::string path = ProgramPath(environment, executable_path);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace dorv::console
