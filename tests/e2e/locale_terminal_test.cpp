// Dorv at home on a Linux terminal: redirected text in the locale's characters,
// help that can be read in a pipe, a search that writes its file although the
// terminal cannot show the screen, and what TERM says about the terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/redirected_text.h"
#include "store/catalogue_record.h"
#include "store/catalogue_rows.h"
#include "store/keyed_table.h"
#include "store/open_catalogue.h"
#include "tests/e2e/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_directory.h"
#include "tests/support/written_catalogue.h"

namespace dorv::e2e {
namespace {

using testing::TempDirectory;

using testing::CatalogueFile;

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

class LocaleAndTerminal : public ::testing::Test {
 protected:
  void Write(const std::vector<store::CatalogueRecord>& rows) {
    testing::WriteCatalogue(home_.File("dorv-db2.mdb"), rows);
  }

  // Rows enough for many pages, and the rows given.
  void WriteManyRows(int count, std::vector<store::CatalogueRecord> rows = {}) {
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "R%07d", i);
      rows.push_back(CatalogueFile("DISK1", name, "TXT", "a readme line"));
    }
    Write(rows);
  }

  PtyOptions Dorv(std::vector<std::string> arguments) {
    return ProgramIn(DORV_EXECUTABLE, home_.path(), std::move(arguments));
  }

  // dorv with its standard output to a file in the given locale: what the file got.
  std::string Redirected(std::vector<std::string> arguments, const std::map<std::string, std::string>& locale) {
    PtyOptions options = Dorv(std::move(arguments));
    options.unset_environment = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const auto& [name, value] : locale) options.environment[name] = value;
    options.standard_output = Redirect::File(home_.File("out.txt"));
    PtySession dorv(options);
    ExitStatus status = dorv.WaitForExit();
    EXPECT_EQ(status.code, 0) << dorv.StandardError();
    EXPECT_EQ(dorv.StandardError(), "");
    return dorv.StandardOutput();
  }

  TempDirectory home_;
};

TEST_F(LocaleAndTerminal, RedirectedTextIsTheGlyphsInAUtf8LocaleAndTheBytesInAnyOther) {
  Write({CatalogueFile("DISK1", "CAF\x82~1", "TXT", "Men\x81 f\x81r das Caf\x82"), CatalogueFile("DISK1", "CR", "TXT", "a\rb"),
         store::FreeSpaceRow("DISK1", 5000)});
  const std::string bytes = Redirected({"/v:disk1"}, {{"LC_ALL", "C"}});
  // The bytes as stored (the free-space row's zero bytes too), a CR of a row as a blank, CR LF.
  EXPECT_EQ(bytes, std::string("DISK1              5,000 Free     \0\0\0\0\0\0\r\n", 42) +
                       "DISK1       CAF\x82~1  .TXT  3-07-94 13:05 Men\x81 f\x81r das Caf\x82\r\n"
                       "DISK1       CR      .TXT  3-07-94 13:05 a b\r\n");
  EXPECT_EQ(Redirected({"/v:disk1"}, {{"LANG", "POSIX"}}), bytes);
  EXPECT_EQ(Redirected({"/v:disk1"}, {{"LC_ALL", "de_DE.ISO-8859-1"}, {"LANG", "C.UTF-8"}}), bytes);

  // Each byte as the screen shows it: a zero byte as a blank, a CR as its glyph.
  const std::string utf8 =
      "DISK1              5,000 Free           \n"
      "DISK1       CAF\xC3\xA9~1  .TXT  3-07-94 13:05 Men\xC3\xBC f\xC3\xBCr das Caf\xC3\xA9\n"
      "DISK1       CR      .TXT  3-07-94 13:05 a\xE2\x99\xAA" "b\n";
  EXPECT_EQ(Redirected({"/v:disk1"}, {{"LC_ALL", "C.UTF-8"}}), utf8);
  EXPECT_EQ(Redirected({"/v:disk1"}, {{"LC_ALL", ""}, {"LC_CTYPE", "en_GB.utf8"}, {"LANG", "C"}}), utf8);
  EXPECT_EQ(Redirected({"/v:disk1"}, {{"LANG", "C.UTF-8"}}), utf8);
  // The whole catalogue, which lists no free-space row.
  EXPECT_EQ(Redirected({"."}, {{"LC_ALL", "C"}}), bytes.substr(42));
  EXPECT_EQ(Redirected({"."}, {{"LC_ALL", "C.UTF-8"}}), utf8.substr(utf8.find('\n') + 1));
}

// The page of /? as plain lines, in a terminal too small for it, nothing drawn.
TEST_F(LocaleAndTerminal, HelpAwayFromTheTerminalIsThePagesLinesWithoutDrawing) {
  PtySession page(Dorv({"/?"}));
  ASSERT_EQ(page.WaitForExit().code, 0);
  const std::string picture = page.Picture();
  ASSERT_NE(picture.find("Dorv Help"), std::string::npos);
  struct Case {
    const char* argument;
    Redirect output;
    const char* locale;
    std::string text;
  };
  std::string crlf;
  for (char c : picture) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const Case& c : {Case{"--help", Redirect::Pipe(), "C.UTF-8", picture},
                        Case{"-h", Redirect::File(home_.File("help.txt")), "C.UTF-8", picture},
                        Case{"-h", Redirect::Pipe(), "C", crlf}}) {
    SCOPED_TRACE(std::string(c.argument) + " " + c.locale);
    PtyOptions options = Dorv({c.argument});
    options.rows = 24;
    options.environment["LC_ALL"] = c.locale;
    options.standard_output = c.output;
    PtySession help(options);
    ExitStatus status = help.WaitForExit();
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(help.StandardOutput(), c.text);
    EXPECT_EQ(help.StandardError(), "");
    EXPECT_EQ(help.RawOutput(), "");
  }
  // dorvcnvt has no page: -h is its --help, also on the terminal.
  PtyOptions options = ProgramIn(DORVCNVT_EXECUTABLE, home_.path(), {"-h"});
  PtySession converter(options);
  EXPECT_EQ(converter.WaitForExit().code, 0);
  EXPECT_EQ(converter.Picture().rfind("Usage: dorvcnvt\n", 0), 0u) << converter.Picture();
}

// A search or report to a file needs no screen; everything else is still refused.
TEST_F(LocaleAndTerminal, ATerminalTooSmallStopsOnlyWhatMustDraw) {
  WriteManyRows(100, {store::FreeSpaceRow("DISK1", 5000)});
  std::string listing;
  for (int i = 0; i < 100; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "DISK1       R%07d.TXT  3-07-94 13:05 a readme line\r\n", i);
    listing += line;
  }
  struct Case {
    std::vector<std::string> arguments;
    bool redirected;
    std::string output;  // "" when refused
  };
  for (const Case& c : {Case{{"readme"}, true, listing}, Case{{"/free"}, true, "DISK1              5,000\r\n"},
                        Case{{"readme"}, false, ""}, Case{{}, true, ""}, Case{{"/?"}, true, ""}}) {
    SCOPED_TRACE((c.arguments.empty() ? "(cataloguing)" : c.arguments[0]) + (c.redirected ? " > f" : ""));
    PtyOptions options = Dorv(c.arguments);
    options.rows = 24;
    if (c.redirected) options.standard_output = Redirect::File(home_.File("out.txt"));
    PtySession dorv(options);
    ExitStatus status = dorv.WaitForExit();
    if (!c.output.empty()) {
      EXPECT_EQ(status.code, 0);
      EXPECT_EQ(dorv.StandardError(), "dorv: the terminal is 80x24; the screen is not drawn\n");
      EXPECT_EQ(dorv.StandardOutput(), c.output);
      EXPECT_EQ(dorv.Picture(), "");
    } else {
      EXPECT_EQ(status.code, 1);
      EXPECT_EQ(dorv.StandardError(), "dorv: the terminal is 80x24; it needs at least 80 columns and 25 rows.\n");
      EXPECT_EQ(dorv.RawOutput(), "");
    }
    EXPECT_EQ(ModeDifferences(dorv.InitialModes(), dorv.TerminalModes()), "");
  }
}

// Keys are still read from the terminal: an Esc typed stops the search at the
// next page. Standard output is a pipe the test drains slowly, so that the run
// is still going when the Esc arrives.
TEST_F(LocaleAndTerminal, EscTypedStopsASearchWhoseScreenIsNotDrawn) {
  constexpr int kRows = 20000;
  WriteManyRows(kRows);
  const std::string fifo = home_.File("out.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  PtyOptions options = Dorv({"readme"});
  options.rows = 24;
  options.standard_output = Redirect::File(fifo);
  PtySession dorv(options);
  auto read_some = [&](int timeout_ms, std::string& into) {
    pollfd pfd{reader, POLLIN, 0};
    if (::poll(&pfd, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
  };
  std::string output;
  ASSERT_TRUE(read_some(10000, output));
  dorv.Send("\x1b");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Slowly: the run gets past the Esc's wait of 100 ms long before its end.
  while (read_some(10000, output)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::close(reader);
  ExitStatus status = dorv.WaitForExit();
  EXPECT_EQ(status.code, 0);
  EXPECT_GT(CountOf(output, "\r\n"), 0u);
  EXPECT_LT(CountOf(output, "\r\n"), static_cast<size_t>(kRows));
  EXPECT_EQ(output.substr(output.size() - 2), "\r\n");
  EXPECT_EQ(ModeDifferences(dorv.InitialModes(), dorv.TerminalModes()), "");
}

// TERM unset, dumb, or an entry without cursor addressing is refused like a small
// terminal; a name without an entry is not.
TEST_F(LocaleAndTerminal, TermThatCannotPlaceTheCursorIsRefused) {
  TempDirectory terminfo;
  const std::string source = terminfo.File("nocup.src");
  std::ofstream(source) << "nocup|a terminal without cursor addressing,\n\tam, cols#80, lines#25, bel=^G, cr=\\r,\n";
  testing::ProgramOptions tic;
  tic.capture_stderr = true;
  testing::ProgramResult made = testing::RunProgram({"tic", "-o", terminfo.path(), source}, tic);
  ASSERT_EQ(made.status, 0) << made.output;
  struct Case {
    const char* term;  // null: unset
    std::string refusal;  // "" when it runs
  };
  for (const Case& c : {Case{nullptr, "dorv: TERM is not set; the screen needs a terminal that places the cursor.\n"},
                        Case{"dumb", "dorv: the terminal (TERM=dumb) cannot place the cursor; the screen needs a "
                                     "terminal that places the cursor.\n"},
                        Case{"nocup", "dorv: the terminal (TERM=nocup) cannot place the cursor; the screen needs a "
                                      "terminal that places the cursor.\n"},
                        Case{"dorv-unknown-terminal", ""}, Case{"xterm", ""},
                        // A name that would be a path elsewhere is no entry.
                        Case{"../n/nocup", ""}}) {
    SCOPED_TRACE(c.term ? c.term : "unset");
    PtyOptions options = Dorv({"/?"});
    options.environment["TERMINFO"] = terminfo.path();
    if (c.term) {
      options.environment["TERM"] = c.term;
    } else {
      options.unset_environment = {"TERM"};
    }
    PtySession dorv(options);
    ExitStatus status = dorv.WaitForExit();
    EXPECT_EQ(dorv.StandardError(), c.refusal);
    if (c.refusal.empty()) {
      EXPECT_EQ(status.code, 0);
      EXPECT_NE(dorv.Picture().find("Dorv Help"), std::string::npos);
    } else {
      EXPECT_EQ(status.code, 1);
      EXPECT_EQ(dorv.RawOutput(), "");
    }
  }
  // A search to a file still goes on.
  Write({CatalogueFile("DISK1", "README", "TXT")});
  PtyOptions options = Dorv({"readme"});
  options.environment["TERM"] = "dumb";
  options.standard_output = Redirect::File(home_.File("out.txt"));
  PtySession dorv(options);
  EXPECT_EQ(dorv.WaitForExit().code, 0);
  EXPECT_EQ(dorv.StandardError(), "dorv: the terminal (TERM=dumb) cannot place the cursor; the screen is not drawn\n");
  EXPECT_EQ(dorv.StandardOutput(), "DISK1       README  .TXT  3-07-94 13:05 \r\n");
  EXPECT_EQ(dorv.RawOutput(), "");
}

}  // namespace
}  // namespace dorv::e2e
