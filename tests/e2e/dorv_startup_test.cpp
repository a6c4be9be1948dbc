// The catalogue program as a user meets it first: the help page, the size check,
// redirected output, colours and the terminal left as it was found.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/pty_session.h"
#include "tests/support/temp_directory.h"

namespace dorv::e2e {
namespace {

using testing::TempDirectory;

// The page is 21 rows long, so the cursor belongs on row 22 once it is drawn. HelpAttributes works
// out its colours from this same text, and expects command forms at column 4 and explanations at
// column 27.
constexpr const char* kHelpPicture =
    "                               Dorv version 1.30\n"
    "                                  Dorv Help\n"
    "To add records:\n"
    "   DORV                   Add records from disk in drive A:\n"
    "   DORV d:                where d: is a valid drive other than A:\n"
    "   DORV /mul              process Dorv on MULtiple drives\n"
    "\n"
    "To search for files:\n"
    "   DORV string            where 'string' is the text you want to find\n"
    "   DORV .                 to include all records in the output\n"
    "   DORV /v:string         to search the volume label (disk number)\n"
    "\n"
    "To redirect output:\n"
    "   DORV . > filename.ext  redirect output (all files) to a file\n"
    "   DORV string > prn      redirect output (files matching string) to the printer\n"
    "\n"
    "Other:\n"
    "   DORV /?                display this help screen\n"
    "   DORV /n [string]       Non-stop on full screen display\n"
    "   DORV /free             displays disk volume labels and free disk space\n"
    "   DORV /f#####           same as /free but starts at disk with ##### free space\n";

// The help page's attributes: the title line in yellow on blue, the page heading
// in light red, headings and explanations in yellow, command forms in light green;
// everything else as the clearing left it (light grey on black).
AttributeGrid HelpAttributes() {
  // Rows and columns count from 1. The title's 79 cells take in its blanks too; the heading
  // follows 34 blanks, so it starts at column 35 and is 9 cells long.
  AttributeGrid grid(25, 80, 0x07);
  grid.Paint(1, 1, 79, 0x1E);
  grid.Paint(2, 35, 9, 0x0C);
  int row = 0;
  std::string_view picture(kHelpPicture);
  for (size_t start = 0; start < picture.size(); ++row) {
    // The text has to end in a newline: without one, end would be npos, end + 1 would wrap to 0
    // and the loop would start over for good. The loop header counts the row, so skipped blank
    // lines still take one up.
    size_t end = picture.find('\n', start);
    std::string line(picture.substr(start, end - start));
    start = end + 1;
    if (row < 2 || line.empty()) continue;
    if (line.rfind("   DORV", 0) == 0) {  // a command form at column 4, its explanation at 27
      // The command form ends at the first double blank. In "   DORV string            where" that
      // is index 14, so 14 - 3 gives 11 cells from column 4. Column 27 is index 26, hence size -
      // 26 for the explanation.
      grid.Paint(row + 1, 4, static_cast<int>(line.find("  ", 3) - 3), 0x0A);
      grid.Paint(row + 1, 27, static_cast<int>(line.size() - 26), 0x0E);
    } else {
      grid.Paint(row + 1, 1, static_cast<int>(line.size()), 0x0E);
    }
  }
  return grid;
}

void ExpectModesRestored(const PtySession& session) {
  EXPECT_EQ(ModeDifferences(session.InitialModes(), session.TerminalModes()), "");
}

class DorvRun : public ::testing::Test {
 protected:
  PtyOptions Dorv(std::vector<std::string> arguments) {
    return ProgramIn(DORV_EXECUTABLE, home_.path(), std::move(arguments));
  }

  TempDirectory home_;
};

TEST_F(DorvRun, HelpShowsThePageInItsColoursAndLeavesTheCursorOnRow22) {
  for (const char* argument : {"/?", "?"}) {
    SCOPED_TRACE(argument);
    // The first argument alone settles it: the two after it, one of them a valid switch, must not
    // change the page.
    PtySession dorv(Dorv({argument, "ignored", "/free"}));
    ExitStatus status = dorv.WaitForExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(dorv.StandardError(), "");
    // Read after the end: the page stays on the terminal.
    EXPECT_EQ(dorv.Picture(), kHelpPicture);
    EXPECT_EQ(AttributeRuns(dorv), HelpAttributes().Runs());
    EXPECT_EQ(dorv.CursorRow(), 22);
    EXPECT_EQ(dorv.CursorColumn(), 1);
    EXPECT_TRUE(dorv.CursorVisible());
    EXPECT_EQ(dorv.bell_count(), 0);
    EXPECT_EQ(StrayControls(dorv.RawOutput()), "");
    EXPECT_FALSE(dorv.used_alternate_screen());
    EXPECT_FALSE(SwitchesAlternateScreen(dorv.RawOutput()));
    // The catalogue is not opened for help.
    EXPECT_TRUE(std::filesystem::is_empty(home_.path()));
    ExpectModesRestored(dorv);
  }
}

TEST_F(DorvRun, HelpWithStandardOutputRedirectedStillDrawsAndWritesNothing) {
  PtyOptions options = Dorv({"/?"});
  // The output file lies in home_, so this test can't ask for an empty directory as the one above
  // does. The page must reach the terminal although standard output is a file.
  options.standard_output = Redirect::File(home_.File("out.txt"));
  PtySession dorv(options);
  EXPECT_EQ(dorv.WaitForExit().code, 0);
  EXPECT_EQ(dorv.Picture(), kHelpPicture);
  EXPECT_EQ(AttributeRuns(dorv), HelpAttributes().Runs());
  EXPECT_TRUE(std::filesystem::exists(home_.File("out.txt")));
  EXPECT_EQ(dorv.StandardOutput(), "");
}

TEST_F(DorvRun, TerminalSizeDecidesWhetherItDraws) {
  struct Case {
    int rows, columns;
    bool report_size;
    bool draws;
  };
  // 25 rows by 80 columns is the smallest size that draws: one row or one column less is refused,
  // more is accepted. A terminal that reports 0x0 is not taken as too small.
  for (const Case& c : {Case{24, 80, true, false}, Case{25, 79, true, false}, Case{10, 40, true, false},
                        Case{25, 80, true, true}, Case{30, 100, true, true}, Case{25, 80, false, true}}) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns) + (c.report_size ? "" : " reported as 0x0"));
    PtyOptions options = Dorv({"/?"});
    options.rows = c.rows;
    options.columns = c.columns;
    options.report_size = c.report_size;
    PtySession dorv(options);
    ExitStatus status = dorv.WaitForExit();
    ASSERT_TRUE(status.exited);
    if (c.draws) {
      EXPECT_EQ(status.code, 0);
      EXPECT_EQ(dorv.Picture(), kHelpPicture);
      EXPECT_EQ(dorv.CursorRow(), 22);
      EXPECT_EQ(dorv.StandardError(), "");
    } else {
      EXPECT_EQ(status.code, 1);
      EXPECT_EQ(dorv.RawOutput(), "");
      std::string message = dorv.StandardError();
      EXPECT_NE(message.find("80"), std::string::npos) << message;
      EXPECT_NE(message.find("25"), std::string::npos) << message;
      // The first newline is also the last character, so the message is exactly one line. An empty
      // message would pass here, with npos on both sides, but the two searches above reject it.
      EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
      EXPECT_TRUE(std::filesystem::is_empty(home_.path()));
    }
    ExpectModesRestored(dorv);
  }
}

TEST_F(DorvRun, NoColorSendsNoColourButTheSamePageWithReverseVideoForBackgrounds) {
  struct Case {
    const char* value;
    bool coloured;
  };
  // An empty NO_COLOR counts as not set; the other values tried turn colour off whatever they say.
  for (const Case& c : {Case{"1", false}, Case{"yes", false}, Case{"", true}}) {
    SCOPED_TRACE(std::string("NO_COLOR=") + c.value);
    PtyOptions options = Dorv({"/?"});
    options.environment["NO_COLOR"] = c.value;
    PtySession dorv(options);
    EXPECT_EQ(dorv.WaitForExit().code, 0);
    EXPECT_EQ(dorv.Picture(), kHelpPicture);
    EXPECT_EQ(SendsColour(dorv.RawOutput()), c.coloured);
    EXPECT_EQ(dorv.CellAt(1, 1).PcAttribute(), c.coloured ? 0x1E : -1);
    // The title's blue background shows as reverse video; the text on black does not.
    EXPECT_EQ(dorv.CellAt(1, 1).reverse, !c.coloured);
    // Column 40 falls inside the title's text while column 1 is a blank of the same bar, so text
    // and padding must both be reversed.
    EXPECT_EQ(dorv.CellAt(1, 40).reverse, !c.coloured);
    EXPECT_FALSE(dorv.CellAt(2, 36).reverse);
    EXPECT_FALSE(dorv.CellAt(4, 4).reverse);
    EXPECT_EQ(StrayControls(dorv.RawOutput()), "");
  }
}

TEST_F(DorvRun, WithoutAControllingTerminalHelpDrawsInMemoryOnly) {
  PtyOptions options = Dorv({"/?"});
  // Without a terminal, drawing still has to succeed: exit code 0, and not a byte on the terminal,
  // in the file or on standard error.
  options.controlling_terminal = false;
  options.standard_output = Redirect::File(home_.File("out.txt"));
  PtySession dorv(options);
  ExitStatus status = dorv.WaitForExit();
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(dorv.RawOutput(), "");
  EXPECT_EQ(dorv.StandardOutput(), "");
  EXPECT_EQ(dorv.StandardError(), "");
}

}  // namespace
}  // namespace dorv::e2e
