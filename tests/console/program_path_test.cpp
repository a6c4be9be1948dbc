/*
 * Checks where the program looks for its files, given the environment, the path of the executable
 * and the directory a build installs into. DORV_HOME wins; otherwise a copy in the install
 * directory uses the user's data directory, and other copies use their own. ProgramPath appends
 * the executable's file name to the directory that ProgramDirectory returns with a trailing slash.
 * The tests call these with explicit values or through a Console, which fetches the executable's
 * path and the drive table on first use. MakeDataDirectory creates the directory only in the
 * installed case.
 */
#include "console/program_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "tests/support/fake_console.h"
#include "tests/support/table.h"
#include "tests/support/temp_directory.h"

namespace dorv::console {
namespace {

using testing::ExpectRows;
using testing::Row;

// Without a value the variable is left out altogether, while an empty string sets it to nothing.
// The cases below need both, since they must lead to the same result.
platform::Environment Home(std::optional<std::string> home) {
  std::map<std::string, std::string> variables;
  if (home) variables["DORV_HOME"] = *home;
  return platform::MapEnvironment(variables);
}

TEST(ProgramPath, PutsTheExecutableInDorvHome) {
  // Relative homes are made absolute against the working directory, so the expected paths are
  // built from it.
  const std::string cwd = std::filesystem::current_path().string();
  auto path = [](std::optional<std::string> home, std::string executable) {
    // The empty install directory rules out the data directory rule, which leaves only DORV_HOME
    // and the executable's own path.
    return ProgramPath(Home(home), executable, "");
  };
  using PathCase = Row<std::tuple<std::optional<std::string>, std::string>, std::string>;
  // Only the file name of the executable is kept under a home: "/home/u/cat//" with
  // "/usr/bin/dorvcnvt" gives "/home/u/cat/dorvcnvt". Dot steps and doubled slashes are folded,
  // but ".." is kept, because removing it as text could name another directory when the step
  // before it is a link.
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
  // A directory that is found ends in one slash, so a file name can be appended directly. With
  // neither a home nor an executable path the result is empty and gets no slash.
  EXPECT_EQ(ProgramDirectory(Home("/home/u/cat/"), "/usr/bin/dorv", ""), "/home/u/cat/");
  EXPECT_EQ(ProgramDirectory(Home(std::nullopt), "", ""), "");
}

// The shell resolves link/.. past the link, where folding the text would give ".".
TEST(ProgramPath, DotDotAfterASymbolicLinkNamesWhatTheSystemResolves) {
  testing::TempDirectory directory;
  std::filesystem::create_directories(directory.File("a/b"));
  // The link leads to a/b, so link/.. is the directory a, not the one that holds the link.
  std::filesystem::create_directory_symlink("a/b", directory.File("link"));
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before the checks. An
  // early return here happens only if the change failed, and then there is nothing to restore.
  ASSERT_EQ(::chdir(directory.path().c_str()), 0);
  // Read back after the change, because the system may report the temporary directory with links
  // in its own path resolved.
  const std::string cwd = std::filesystem::current_path().string();
  std::string directory_of_program = ProgramDirectory(Home("link/.."), "/usr/bin/dorv", "");
  std::filesystem::current_path(before);

  EXPECT_EQ(directory_of_program, cwd + "/link/../");
  EXPECT_TRUE(std::filesystem::equivalent(directory_of_program, directory.File("a")));
}

// Where the databases of a copy in /usr/bin live, for a build that installs into
// /usr/bin: DORV_HOME first, then the user's data directory for the installed copy,
// else the copy's own directory.
TEST(ProgramPath, AnInstalledCopyKeepsItsFilesInTheUsersDataDirectory) {
  using Variables = std::map<std::string, std::string>;
  auto path = [](Variables variables, std::string executable, std::string installed) {
    return ProgramPath(platform::MapEnvironment(std::move(variables)), executable, installed);
  };
  const Variables home = {{"HOME", "/home/u"}};
  using PathCase = Row<std::tuple<Variables, std::string, std::string>, std::string>;
  // An install directory matches with or without a final slash but must be the executable's own
  // directory, so /usr/bin/old does not count as /usr/bin. An empty or relative XDG_DATA_HOME
  // falls back to .local/share under HOME, and "/data/x/" gives "/data/x/dorv/dorv" without a
  // doubled slash.
  ExpectRows(path,
             std::vector<PathCase>{
                 {"installed, no XDG_DATA_HOME", {home, "/usr/bin/dorv", "/usr/bin"}, "/home/u/.local/share/dorv/dorv"},
                 {"installed directory given with a slash", {home, "/usr/bin/dorvcnvt", "/usr/bin/"},
                  "/home/u/.local/share/dorv/dorvcnvt"},
                 {"XDG_DATA_HOME", {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data/x/"}}, "/usr/bin/dorv", "/usr/bin"},
                  "/data/x/dorv/dorv"},
                 {"empty XDG_DATA_HOME", {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}}, "/usr/bin/dorv", "/usr/bin"},
                  "/home/u/.local/share/dorv/dorv"},
                 {"relative XDG_DATA_HOME is ignored",
                  {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}}, "/usr/bin/dorv", "/usr/bin"},
                  "/home/u/.local/share/dorv/dorv"},
                 {"DORV_HOME first",
                  {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"DORV_HOME", "/cat"}},
                   "/usr/bin/dorv",
                   "/usr/bin"},
                  "/cat/dorv"},
                 {"a copy elsewhere", {home, "/home/u/src/dorv/build/cataloguer/dorv", "/usr/bin"},
                  "/home/u/src/dorv/build/cataloguer/dorv"},
                 {"a copy below the bin directory", {home, "/usr/bin/old/dorv", "/usr/bin"}, "/usr/bin/old/dorv"},
                 {"a build that installs nowhere", {home, "/usr/bin/dorv", ""}, "/usr/bin/dorv"},
                 {"no executable path", {home, "", "/usr/bin"}, ""},
             });
}

// The bin directory is compared as the system resolves it, as /proc/self/exe is.
TEST(ProgramPath, AnInstalledDirectoryReachedThroughALinkStillCounts) {
  testing::TempDirectory directory;
  std::filesystem::create_directories(directory.File("real/bin"));
  std::filesystem::create_directory_symlink("real", directory.File("prefix"));
  auto environment = platform::MapEnvironment({{"HOME", "/home/u"}});
  // prefix/bin resolves to real/bin, the directory of the executable, so the copy counts as
  // installed. Comparing the two paths as text would miss this.
  EXPECT_EQ(ProgramDirectory(environment, directory.File("real/bin/dorv"), directory.File("prefix/bin")),
            "/home/u/.local/share/dorv/");
}

// The executable's path and the drive table come from the platform at their first use;
// a run with DORV_HOME needs neither to find its files.
TEST(ProgramPath, TheExecutablesPathIsReadOnlyWhereItIsNeeded) {
  for (bool dorv_home : {true, false}) {
    SCOPED_TRACE(dorv_home);
    int reads = 0;
    int drive_tables = 0;
    ConsoleParts parts;
    parts.environment = Home(dorv_home ? std::optional<std::string>("/home/u/cat") : std::nullopt);
    // Counts its calls, so the test can tell a value fetched once and kept from one fetched again
    // at each use.
    parts.read_executable_path = [&reads] {
      ++reads;
      return std::string("/opt/dorv/dorv");
    };
    parts.open_drives = [&drive_tables]() -> platform::DriveTable* {
      ++drive_tables;
      // A null table is a valid answer and must be remembered like any other, or each later call
      // to drives() would open it again.
      return nullptr;
    };
    Console console(std::move(parts));
    MakeDataDirectory(console);
    EXPECT_EQ(ProgramDirectory(console), dorv_home ? "/home/u/cat/" : "/opt/dorv/");
    // With DORV_HOME set, neither MakeDataDirectory nor ProgramDirectory may ask for the
    // executable's path. Without it the two calls together cost one read.
    EXPECT_EQ(reads, dorv_home ? 0 : 1);
    EXPECT_EQ(console.executable_path(), "/opt/dorv/dorv");
    EXPECT_EQ(console.executable_path(), "/opt/dorv/dorv");
    // Holds for both rounds: with DORV_HOME the first executable_path() call made the read,
    // without it the earlier lookup had.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(drive_tables, 0);
    EXPECT_EQ(console.drives(), nullptr);
    EXPECT_EQ(console.drives(), nullptr);
    EXPECT_EQ(drive_tables, 1);
  }
}

TEST(MakeDataDirectory, MakesEachMissingStepPrivateAndOnlyForAnInstalledCopy) {
  testing::TempDirectory directory;
  // Neither data nor data/deep exists yet, so a successful run has to make three levels, the last
  // being dorv.
  std::string data_home = directory.File("data/deep");
  auto run = [&](std::string executable, std::map<std::string, std::string> variables) {
    // Set in each run, so what decides whether anything is created is the executable's place and
    // DORV_HOME, not a missing data directory setting.
    variables["XDG_DATA_HOME"] = data_home;
    testing::FakeConsole fake(testing::FakeConsoleOptions()
                                  .Environment(std::move(variables))
                                  .ExecutablePath(std::move(executable))
                                  .InstalledDirectory("/usr/bin"));
    MakeDataDirectory(fake.console);
  };
  run("/opt/dorv/dorv", {});
  // The executable is in the install directory here, but DORV_HOME takes precedence, and a home
  // named by the user is not created either.
  run("/usr/bin/dorv", {{"DORV_HOME", directory.File("home")}});
  EXPECT_FALSE(std::filesystem::exists(directory.File("data")));
  EXPECT_FALSE(std::filesystem::exists(directory.File("home")));

  run("/usr/bin/dorv", {});
  for (const char* step : {"data", "data/deep", "data/deep/dorv"}) {
    auto status = std::filesystem::status(directory.File(step));
    EXPECT_TRUE(std::filesystem::is_directory(status)) << step;
    // The mask drops the set-id and sticky bits before comparing. The mode must be 0700 on the
    // parent steps as well as the last: a directory made with default permissions under a umask of
    // 022 would have 0755 and fail.
    EXPECT_EQ(status.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all) << step;
  }
  // A second run finds all three levels in place and must accept them without an error.
  run("/usr/bin/dorv", {});  // there already
  EXPECT_TRUE(std::filesystem::is_directory(directory.File("data/deep/dorv")));
}

}  // namespace
}  // namespace dorv::console
