#include "console/program_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "tests/support/table.h"
#include "tests/support/temp_directory.h"

namespace dorv::console {
namespace {

using testing::ExpectRows;
using testing::Row;

platform::Environment Home(std::optional<std::string> home) {
  std::map<std::string, std::string> variables;
  if (home) variables["DORV_HOME"] = *home;
  return platform::MapEnvironment(variables);
}

TEST(ProgramPath, PutsTheExecutableInDorvHome) {
  const std::string cwd = std::filesystem::current_path().string();
  auto path = [](std::optional<std::string> home, std::string executable) {
    return ProgramPath(Home(home), executable);
  };
  using PathCase = Row<std::tuple<std::optional<std::string>, std::string>, std::string>;
  ExpectRows(path, std::vector<PathCase>{
                       {"without DORV_HOME the executable", {std::nullopt, "/usr/bin/dorv"}, "/usr/bin/dorv"},
                       {"empty DORV_HOME counts as unset", {"", "/usr/bin/dorv"}, "/usr/bin/dorv"},
                       {"no executable path", {std::nullopt, ""}, ""},
                       {"absolute home", {"/home/u/cat", "/usr/bin/dorv"}, "/home/u/cat/dorv"},
                       {"trailing slash", {"/home/u/cat//", "/usr/bin/dorvcnvt"}, "/home/u/cat/dorvcnvt"},
                       {"root", {"/", "/usr/bin/dorv"}, "/dorv"},
                       {"relative home", {"cat/x", "/usr/bin/dorv"}, cwd + "/cat/x/dorv"},
                       {"current directory", {".", "/usr/bin/dorv"}, cwd + "/dorv"},
                       {"dot and empty steps", {"/a/./b//c/.", "/usr/bin/dorv"}, "/a/b/c/dorv"},
                       {"dot-dot steps stay", {"/a/b/../c/..", "/usr/bin/dorv"}, "/a/b/../c/../dorv"},
                   });
  EXPECT_EQ(ProgramDirectory(Home("/home/u/cat/"), "/usr/bin/dorv"), "/home/u/cat/");
  EXPECT_EQ(ProgramDirectory(Home(std::nullopt), ""), "");
}

// The shell resolves link/.. past the link, where folding the text would give ".".
TEST(ProgramPath, DotDotAfterASymbolicLinkNamesWhatTheSystemResolves) {
  testing::TempDirectory directory;
  std::filesystem::create_directories(directory.File("a/b"));
  std::filesystem::create_directory_symlink("a/b", directory.File("link"));
  const std::filesystem::path before = std::filesystem::current_path();
  ASSERT_EQ(::chdir(directory.path().c_str()), 0);
  const std::string cwd = std::filesystem::current_path().string();
  std::string directory_of_program = ProgramDirectory(Home("link/.."), "/usr/bin/dorv");
  std::filesystem::current_path(before);

  EXPECT_EQ(directory_of_program, cwd + "/link/../");
  EXPECT_TRUE(std::filesystem::equivalent(directory_of_program, directory.File("a")));
}

}  // namespace
}  // namespace dorv::console
