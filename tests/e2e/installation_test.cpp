// The programs as a Linux user installs and meets them: --version and --help, the
// install tree, the Debian package unpacked and run, the manual pages, and where
// each copy keeps its catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/pty_session.h"
#include "tests/support/fat_image.h"
#include "tests/support/legacy_catalogue.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_directory.h"

namespace dorv::e2e {
namespace {

namespace fs = std::filesystem;
using testing::MustRun;
using testing::TempDirectory;

// Sets no environment and no working directory. The tests that care where the catalogue goes fill
// those in themselves, because they are what decides the place.
PtyOptions Program(const std::string& executable, std::vector<std::string> arguments) {
  PtyOptions options;
  options.executable = executable;
  options.arguments = std::move(arguments);
  return options;
}

// The directory's entries, names only, sorted; "" when it does not exist.
std::string Listing(const std::string& directory) {
  // A missing directory and an empty one give the same "", so a test that must tell them apart has
  // to ask fs::exists or fs::is_directory as well.
  if (!fs::exists(directory)) return "";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  // The iterator's order is unspecified, so the names are sorted by byte value, capitals before
  // small letters: README.md comes before changelog.gz. Each name is followed by a blank, the last
  // one too, which is why expected listings end in one.
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& name : names) text += name + " ";
  return text;
}

TEST(VersionAndHelp, AnsweredOnStandardOutputWithoutDrawingOrCheckingTheTerminal) {
  struct Case {
    const char* executable;
    const char* argument;
    std::string output;  // its start
  };
  for (const Case& c : {Case{DORV_EXECUTABLE, "--version", "dorv 1.30\n"},
                        Case{DORVCNVT_EXECUTABLE, "--version", "dorvcnvt 1.30\n"},
                        Case{DORVCNVT_EXECUTABLE, "--help", "Usage: dorvcnvt\n"}}) {
    SCOPED_TRACE(std::string(c.executable) + " " + c.argument);
    TempDirectory home;
    PtyOptions options = ProgramIn(c.executable, home.path(), {c.argument});
    // 10x40 is below the 25x80 that drawing needs, where the help page would be refused with code
    // 1. Code 0 here shows that these options are answered before the size is looked at.
    options.rows = 10;  // too small to draw in
    options.columns = 40;
    options.standard_output = Redirect::Pipe();
    PtySession session(options);
    ExitStatus status = session.WaitForExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    std::string output = session.StandardOutput();
    EXPECT_EQ(output.substr(0, c.output.size()), c.output);
    // The argument is compared as a std::string because two const char pointers would be compared
    // by address. The version must be the whole output; for --help only the first line is pinned,
    // so the rest of the text can change freely.
    if (c.argument == std::string("--version")) {
      EXPECT_EQ(output, c.output);
    }
    // Standard output is a pipe here, so whatever appeared on the terminal would have been drawn
    // there by the program itself.
    EXPECT_EQ(session.RawOutput(), "");
    EXPECT_EQ(session.StandardError(), "");
    EXPECT_EQ(Listing(home.path()), "");  // dorvcnvt --help converts nothing
  }
}

TEST(VersionAndHelp, DorvHelpOrHAloneShowsThePageOfSlashQuestionMark) {
  TempDirectory home;
  // The page from "/?" serves as the reference, so this test holds no copy of the text or the
  // colours. It has to have ended before its picture is compared.
  PtySession slash(ProgramIn(DORV_EXECUTABLE, home.path(), {"/?"}));
  ASSERT_EQ(slash.WaitForExit().code, 0);
  for (const char* argument : {"--help", "-h"}) {
    SCOPED_TRACE(argument);
    PtySession help(ProgramIn(DORV_EXECUTABLE, home.path(), {argument}));
    ExitStatus status = help.WaitForExit();
    EXPECT_EQ(status.code, 0);
    EXPECT_NE(help.Picture().find("Dorv Help"), std::string::npos);
    EXPECT_EQ(help.Picture(), slash.Picture());
    EXPECT_EQ(AttributeRuns(help), AttributeRuns(slash));
    EXPECT_EQ(help.CursorRow(), 22);
    EXPECT_EQ(Listing(home.path()), "");
  }
}

// Anything else starting with "-" is a search text, as on DOS.
TEST(VersionAndHelp, WithOtherArgumentsOrOtherSpellingsTheyAreSearched) {
  // The options count only when spelled exactly so and given alone. A second argument on either
  // side, or a capital letter, turns them into a search.
  for (std::vector<std::string> arguments : std::vector<std::vector<std::string>>{
           {"--help", "/n"}, {"/n", "--version"}, {"--HELP"}, {"--Version"}, {"-H"}, {"-h", "/n"}}) {
    SCOPED_TRACE(arguments.front() + " ...");
    TempDirectory home;
    PtySession dorv(ProgramIn(DORV_EXECUTABLE, home.path(), arguments));
    ExitStatus status = dorv.WaitForExit();
    EXPECT_EQ(status.code, 0);
    EXPECT_NE(dorv.Picture().find("No matches found."), std::string::npos) << dorv.Picture();
    // A search opens the catalogue and makes it when there is none, unlike help and version. The
    // new catalogue is empty, so "No matches found." is the sure outcome of a search for whatever
    // text.
    EXPECT_EQ(Listing(home.path()), "dorv-db2.mdb ");
  }
}

// An installed copy is one built for the bin directory it runs from (here copies
// built for a directory of the build tree, INSTALLED_DORV), a copy elsewhere is any
// other, and DORV_HOME comes before either.
TEST(CatalogueLocation, DorvHomeThenTheInstalledCopysDataDirectoryThenItsOwnDirectory) {
  TempDirectory scratch;
  const std::string elsewhere = scratch.File("elsewhere");
  fs::create_directory(elsewhere);
  // The copy has the same bytes as the installed program, so nothing but the directory it runs
  // from can make the two behave differently.
  fs::copy_file(INSTALLED_DORV, elsewhere + "/dorv");
  const std::string installed_bin = fs::path(INSTALLED_DORV).parent_path().string();
  const std::string home = scratch.File("home");
  fs::create_directory(home);

  struct Case {
    const char* name;
    std::string executable;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    // An empty string equals none of the places checked below, so such a case expects no catalogue
    // in any of them.
    std::string catalogue_directory;  // where dorv-db2.mdb appears; "": nowhere
  };
  const std::vector<Case> cases = {
      {"installed, XDG_DATA_HOME unset", INSTALLED_DORV, {"."}, {}, home + "/.local/share/dorv"},
      {"installed, XDG_DATA_HOME set", INSTALLED_DORV, {"."}, {{"XDG_DATA_HOME", scratch.File("data")}},
       scratch.File("data/dorv")},
      {"installed, DORV_HOME set", INSTALLED_DORV, {"."}, {{"DORV_HOME", scratch.File("cat")}}, scratch.File("cat")},
      {"a copy elsewhere", elsewhere + "/dorv", {"."}, {}, elsewhere},
      {"installed, help opens nothing and makes nothing", INSTALLED_DORV, {"/?"}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What an earlier case made is cleared first, or a leftover catalogue would pass for a new
    // one. The data directories go entirely, since dorv has to make them itself; "cat" stays and
    // loses only its file. Creating a directory that exists, or removing a file that doesn't, is
    // no error here.
    fs::remove_all(home + "/.local");
    fs::remove_all(scratch.File("data"));
    fs::remove(elsewhere + "/dorv-db2.mdb");
    fs::create_directory(scratch.File("cat"));
    fs::remove(scratch.File("cat/dorv-db2.mdb"));

    PtyOptions options = Program(c.executable, c.arguments);
    options.environment = c.environment;
    // HOME points into the scratch directory and XDG_DATA_HOME is removed unless the case sets it,
    // so the settings of whoever runs the tests can't decide the place, and their own catalogue is
    // not touched.
    options.environment["HOME"] = home;
    if (!c.environment.contains("XDG_DATA_HOME")) options.unset_environment = {"XDG_DATA_HOME"};
    options.working_directory = scratch.path();
    PtySession dorv(options);
    ExitStatus status = dorv.WaitForExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << dorv.StandardError();

    // Each place is checked in each case, so a catalogue in a second place fails as surely as one
    // missing from the right place. The program's bin directory and the working directory are
    // listed although no case expects one there.
    std::vector<std::string> places = {home + "/.local/share/dorv", scratch.File("data/dorv"), scratch.File("cat"),
                                       elsewhere, installed_bin, scratch.path()};
    for (const std::string& place : places) {
      bool expected = place == c.catalogue_directory;
      EXPECT_EQ(fs::exists(place + "/dorv-db2.mdb"), expected) << place;
    }
    // The data directory is made only when it is used.
    EXPECT_EQ(fs::exists(home + "/.local"), c.catalogue_directory == home + "/.local/share/dorv");
  }
}

TEST(CatalogueLocation, TheInstalledConverterFindsTheOldCatalogueInTheDataDirectoryAndDorvTheNewOne) {
  TempDirectory home;
  const std::string data = home.File(".local/share/dorv");
  // Both programs get the same HOME and no XDG_DATA_HOME, so converter and catalogue program must
  // arrive at the same data directory on their own.
  auto options = [&](const char* executable, std::vector<std::string> arguments) {
    PtyOptions o = Program(executable, std::move(arguments));
    o.environment = {{"HOME", home.path()}};
    o.unset_environment = {"XDG_DATA_HOME"};
    o.working_directory = home.path();
    return o;
  };

  // First use: the directory is made, and the message names the file to put there.
  {
    PtySession first(options(INSTALLED_DORVCNVT, {}));
    EXPECT_EQ(first.WaitForExit().code, 0);
    const std::string message = "Old file '" + data + "/DORV-DB.MDB' was not found!";
    EXPECT_EQ(first.RowText(3).substr(0, message.size()), message);
    EXPECT_TRUE(fs::is_directory(data));
    // The mask keeps all the permission bits, the special ones included, so the directory must be
    // exactly 0700: full access for the owner, none for group or others.
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // This has to follow the first run, which made the directory that the old catalogue is written
  // into.
  dorv::testing::MakeLegacyCatalogue(data + "/DORV-DB.MDB", {dorv::testing::LegacyRow("WORK", "LETTER  .TXT")});
  {
    PtySession convert(options(INSTALLED_DORVCNVT, {}));
    EXPECT_EQ(convert.WaitForExit().code, 0);
    EXPECT_NE(convert.Picture().find("Conversion complete."), std::string::npos) << convert.Picture();
  }
  EXPECT_EQ(Listing(data), "DORV-DB.MDB DORV-DB2.MDB ");
  // The converter writes the name in capitals while dorv makes its own in small letters. The
  // search must find the converted file, and the listing after it shows that no dorv-db2.mdb was
  // made beside it.
  PtySession search(options(INSTALLED_DORV, {"letter"}));
  EXPECT_EQ(search.WaitForExit().code, 0);
  EXPECT_NE(search.Picture().find("Matches found:   1"), std::string::npos) << search.Picture();
  EXPECT_EQ(Listing(data), "DORV-DB.MDB DORV-DB2.MDB ");
}

// The licence, the changelog, the README and the completion that every install
// carries, as found under root (a stage, or an unpacked package).
void ExpectTheDocumentsAndTheCompletion(const std::string& root, const std::string& version) {
  // The INSTALL_ paths are joined to the root without a separator, so they have to begin with a
  // slash.
  const std::string doc = root + INSTALL_DOCDIR;
  EXPECT_EQ(Listing(doc), "README.md changelog.gz copyright ");
  const std::string source = DORV_SOURCE_DIRECTORY;
  EXPECT_EQ(testing::ReadWholeFile(doc + "/README.md"), testing::ReadWholeFile(source + "/README.md"));
  EXPECT_EQ(testing::ReadWholeFile(root + INSTALL_DATADIR + "/bash-completion/completions/dorv"),
            testing::ReadWholeFile(source + "/packaging/dorv.bash-completion"));

  // The licence's terms, each line of LICENSE after its copyright line, as a
  // continuation line of the copyright file's licence paragraph.
  const std::string copyright = testing::ReadWholeFile(doc + "/copyright");
  EXPECT_EQ(copyright.substr(0, copyright.find('\n')),
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
  EXPECT_NE(copyright.find("\nCopyright: 2026-2027 The Dorv developers\nLicense: Expat\n"), std::string::npos)
      << copyright;
  const std::string licence = testing::ReadWholeFile(source + "/LICENSE");
  const std::string terms = licence.substr(licence.find("Permission is hereby granted"));
  std::string expected = "\nLicense: Expat\n";
  for (size_t begin = 0; begin < terms.size();) {
    // An empty line becomes " ." and other lines get one blank in front. The licence has to end in
    // a newline: otherwise end + 1 would wrap to 0 and the loop would never finish.
    size_t end = terms.find('\n', begin);
    std::string line = terms.substr(begin, end - begin);
    expected += " " + (line.empty() ? "." : line) + "\n";
    begin = end + 1;
  }
  EXPECT_EQ(copyright.substr(copyright.rfind("\nLicense: Expat\n")), expected);

  // Compressed with -n: no name and no time in the gzip header.
  const std::string changelog = testing::ReadWholeFile(doc + "/changelog.gz");
  // The fixed part of a gzip header is 10 bytes, and the checks below index into it. A failure
  // leaves only this helper; the calling test goes on.
  ASSERT_GE(changelog.size(), 10u);
  EXPECT_EQ(changelog.substr(0, 3), "\x1f\x8b\x08");
  EXPECT_EQ(changelog[3] & 0x08, 0) << "a file name in the header";
  // Bytes 4 to 7 hold the time. The expected value is built by count, since a literal of zero
  // bytes would end at its first one.
  EXPECT_EQ(changelog.substr(4, 4), std::string(4, '\0')) << "a time in the header";
  const std::string text = MustRun({"gzip", "-dc", doc + "/changelog.gz"});
  EXPECT_EQ(text.substr(0, text.find('\n')), "dorv (" + version + ") unstable; urgency=medium");
}

// "cmake --install" into a staging directory: the two programs, the two pages,
// the documents and the completion.
TEST(Installation, InstallsBothProgramsAndBothManualPages) {
  TempDirectory stage;
  testing::ProgramOptions run;
  // DESTDIR is put in front of the install paths, so nothing is written to the real system
  // directories.
  run.environment = testing::EnvironmentWith({"DESTDIR=" + stage.path()});
  run.capture_stderr = true;
  testing::ProgramResult result = testing::RunProgram({CMAKE_COMMAND, "--install", DORV_BUILD_DIRECTORY}, run);
  ASSERT_EQ(result.status, 0) << result.output;

  const std::string bin = stage.path() + INSTALL_BINDIR;
  const std::string man1 = stage.path() + INSTALL_MANDIR + "/man1";
  EXPECT_EQ(Listing(bin), "dorv dorvcnvt ");
  EXPECT_EQ(Listing(man1), "dorv.1.gz dorvcnvt.1.gz ");
  for (const char* page : {"dorv.1", "dorvcnvt.1"}) {
    EXPECT_EQ(MustRun({"gzip", "-dc", man1 + "/" + page + ".gz"}),
              testing::ReadWholeFile(std::string(DORV_SOURCE_DIRECTORY) + "/docs/man/" + page))
        << page;
  }
  for (const char* program : {"dorv", "dorvcnvt"}) {
    auto permissions = fs::status(bin + "/" + program).permissions();
    EXPECT_NE(permissions & fs::perms::others_exec, fs::perms::none) << program;
  }
  PtySession version(Program(bin + "/dorv", {"--version"}));
  EXPECT_EQ(version.WaitForExit().code, 0);
  EXPECT_EQ(version.Picture(), "dorv 1.30\n");
  ExpectTheDocumentsAndTheCompletion(stage.path(), "1.30");
}

TEST(Installation, ManualPagesShowWithoutAWarning) {
  for (const char* page : {"dorv.1", "dorvcnvt.1"}) {
    testing::ProgramOptions run;
    run.environment = testing::EnvironmentWith({"MANWIDTH=80", "LC_ALL=C.UTF-8"});
    // Only standard error is captured, so the output checked below holds the warnings and not the
    // page. The fixed width and locale keep line-breaking warnings from depending on the machine.
    run.capture_stdout = false;
    run.capture_stderr = true;
    std::string path = std::string(DORV_SOURCE_DIRECTORY) + "/docs/man/" + page;
    testing::ProgramResult result = testing::RunProgram({"man", "--warnings", "-l", path}, run);
    EXPECT_EQ(result.status, 0) << page;
    EXPECT_EQ(result.output, "") << page;
  }
}

// The package made in this build, unpacked as dpkg would place it: its
// dependencies, its files, and the unpacked copy at work on a sample floppy.
TEST(Installation, TheDebianPackageHoldsWorkingProgramsAndItsDependencies) {
  TempDirectory scratch;
  testing::ProgramOptions run;
  run.capture_stderr = true;
  const std::string config = std::string(DORV_BUILD_DIRECTORY) + "/CPackConfig.cmake";
  testing::ProgramResult made =
      testing::RunProgram({CPACK_COMMAND, "-G", "DEB", "--config", config, "-B", scratch.File("package")}, run);
  ASSERT_EQ(made.status, 0) << made.output;
  std::vector<std::string> packages;
  for (const auto& entry : fs::directory_iterator(scratch.File("package"))) {
    // The packaging run may leave working files beside the package, so only .deb files are
    // counted. There must be exactly one, and the assertion stops the test before front() could be
    // called on an empty list.
    if (entry.path().extension() == ".deb") packages.push_back(entry.path().string());
  }
  ASSERT_EQ(packages.size(), 1u);
  const std::string deb = packages.front();
  EXPECT_EQ(fs::path(deb).filename().string().substr(0, 10), "dorv_1.30_");

  EXPECT_EQ(MustRun({"dpkg-deb", "-f", deb, "Package"}), "dorv\n");
  EXPECT_EQ(MustRun({"dpkg-deb", "-f", deb, "Version"}), "1.30\n");
  std::string depends = MustRun({"dpkg-deb", "-f", deb, "Depends"});
  // libarchive13 and libdsk4 are loaded with dlopen, which the library scan does not see.
  for (const char* library : {"libsqlite3-0", "libtermkey1", "libc6", "libarchive13", "libdsk4"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << depends;
  }
  std::string contents = MustRun({"dpkg-deb", "-c", deb});
  for (std::string file : {std::string(INSTALL_BINDIR) + "/dorv", std::string(INSTALL_BINDIR) + "/dorvcnvt",
                           std::string(INSTALL_MANDIR) + "/man1/dorv.1.gz",
                           std::string(INSTALL_MANDIR) + "/man1/dorvcnvt.1.gz"}) {
    // The listing names files from "./" and ends the line with the name. The leading blank, the
    // dot and the newline make the whole path match, not just a part of a longer one.
    EXPECT_NE(contents.find(" ." + file + "\n"), std::string::npos) << file << " in\n" << contents;
  }

  const std::string root = scratch.File("root");
  // This only unpacks the files: nothing is installed, no dependency is checked and no root rights
  // are needed.
  MustRun({"dpkg-deb", "-x", deb, root});
  const std::string dorv = root + INSTALL_BINDIR + "/dorv";
  ExpectTheDocumentsAndTheCompletion(root, "1.30");
  for (const char* program : {"dorv", "dorvcnvt"}) {
    std::string sections = MustRun({"readelf", "-S", "-W", root + INSTALL_BINDIR + "/" + program});
    EXPECT_EQ(sections.find(" .symtab "), std::string::npos) << program << " is not stripped";
  }
  {
    PtySession help(Program(dorv, {"/?"}));
    EXPECT_EQ(help.WaitForExit().code, 0);
    // substr counts from 0, so index 34 is column 35, where the page's heading starts.
    EXPECT_EQ(help.RowText(2).substr(34, 9), "Dorv Help");
    EXPECT_EQ(help.CursorRow(), 22);
  }

  const std::string image = scratch.File("work.img");
  MustRun({"bash", std::string(DORV_SOURCE_DIRECTORY) + "/scripts/make-sample-disk.sh", image, "work"});
  const std::string catalogue = scratch.File("catalogue");
  fs::create_directory(catalogue);
  PtyOptions options = Program(dorv, {});
  options.environment = {{"DORV_HOME", catalogue}, {"DORV_DRIVE_A", image}};
  // With no argument dorv adds the disk in drive A:, here the image file. It offers the label it
  // read, WORK1, and the Enter sent below accepts it, so waiting for that text first keeps the key
  // from arriving before the field is ready.
  PtySession cataloguing(options);
  ASSERT_TRUE(cataloguing.WaitForText("Volume ID of Disk in Drive A: is:  WORK1"));
  cataloguing.Send("\r");
  ExitStatus status = cataloguing.WaitForExit();
  EXPECT_EQ(status.code, 0) << cataloguing.StandardError();
  std::string picture = cataloguing.Picture();
  for (const char* row : {"README  .TXT", "The read-me file", "Total records:   5"}) {
    EXPECT_NE(picture.find(row), std::string::npos) << row << " in\n" << picture;
  }
  EXPECT_EQ(Listing(catalogue), "dorv-db2.mdb ");
}

}  // namespace
}  // namespace dorv::e2e
