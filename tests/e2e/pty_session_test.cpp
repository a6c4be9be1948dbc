// The harness against children whose output is known, so that a fault in a
// program's test is the program's and not the harness's.
#include "tests/e2e/pty_session.h"

#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/temp_directory.h"

namespace dorv::e2e {
namespace {

using testing::TempDirectory;

// Runs small shell scripts on a pseudo-terminal and compares what the session reports with what
// each script must produce. Shell() prepares the options, a test adjusts redirection, size or
// environment before constructing PtySession, and construction starts the child. Most checks
// follow WaitForExit(), when the output is complete; interactive tests first wait for text, then
// send input. The last test feeds StrayControls() byte strings without a child.
PtyOptions Shell(const std::string& script) {
  PtyOptions options;
  options.executable = "/bin/sh";
  options.arguments = {"-c", script};
  return options;
}

TEST(PtySession, ReadsTextColoursCursorAndExitCode) {
  // The raw string leaves the backslashes for the shell's printf to interpret.
  PtySession child(Shell(R"(printf '\033[2;5H\033[0;93;44mAB\033[0;31;47;5mC\033[0mD\033[4;7H\033[4 q\a'; exit 3)"));
  ExitStatus status = child.WaitForExit();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(child.Picture(), "\n    ABCD\n");
  // Picture() drops trailing blanks, while RowText() keeps the full width of 80.
  EXPECT_EQ(child.RowText(2).size(), 80u);
  ScreenCell a = child.CellAt(2, 5);
  EXPECT_EQ(a.text, "A");
  // SGR 93 is bright colour 3, so 8 + 3 = 11. PC attributes swap the red and blue bits: background
  // 4 becomes 1 and foreground 11 becomes 14, giving 0x1E.
  EXPECT_EQ(a.foreground, 11);
  EXPECT_EQ(a.background, 4);
  EXPECT_EQ(a.PcAttribute(), 0x1E);  // yellow on blue
  EXPECT_EQ(child.CellAt(2, 7).PcAttribute(), 0xF4);  // blinking red on light grey
  EXPECT_EQ(child.CellAt(2, 8).PcAttribute(), -1);    // the terminal's default colours
  EXPECT_EQ(child.CursorRow(), 4);
  EXPECT_EQ(child.CursorColumn(), 7);
  EXPECT_EQ(child.CursorShape(), 2);  // underline
  EXPECT_EQ(child.bell_count(), 1);
}

TEST(PtySession, AnswersDeviceQueries) {
  TempDirectory directory;
  // Raw mode lets head read the reply without waiting for a line end, and -echo keeps it off the
  // screen. ESC [ 3 ; 4 R is exactly the six bytes head takes.
  PtyOptions options = Shell(
      "stty raw -echo </dev/tty; printf '\\033[3;4H\\033[6n' >/dev/tty; head -c 6 </dev/tty; stty sane </dev/tty");
  options.standard_output = Redirect::File(directory.File("reply"));
  PtySession child(options);
  EXPECT_EQ(child.WaitForExit().code, 0);
  EXPECT_EQ(child.StandardOutput(), "\x1b[3;4R");
}

TEST(PtySession, IsTheControllingTerminalOfTheSizeAsked) {
  // Opening /dev/tty fails without a controlling terminal, so the redirections themselves are part
  // of the check.
  PtyOptions options = Shell("stty size < /dev/tty; tty < /dev/tty > /dev/null && echo tty");
  options.rows = 30;
  options.columns = 100;
  PtySession child(options);
  EXPECT_EQ(child.WaitForExit().code, 0);
  EXPECT_EQ(child.Picture(), "30 100\ntty\n");
}

TEST(PtySession, RedirectsAndCapturesStandardStreams) {
  TempDirectory directory;
  PtyOptions options = Shell("read line; echo \"got $line\"; printf 'to stderr\\n' >&2; printf 'x\\n' > /dev/tty");
  options.standard_input = Redirect::Pipe();
  options.standard_output = Redirect::File(directory.File("out.txt"));
  PtySession child(options);
  child.WriteStandardInput("hello\n");
  child.CloseStandardInput();
  EXPECT_EQ(child.WaitForExit().code, 0);
  EXPECT_EQ(child.StandardOutput(), "got hello\n");
  EXPECT_EQ(child.StandardError(), "to stderr\n");
  // The terminal turns LF into CR LF; the redirected streams above keep a bare LF.
  EXPECT_EQ(child.RawOutput(), "x\r\n");
}

TEST(PtySession, PassesTheEnvironmentAndWorkingDirectory) {
  TempDirectory directory;
  // ${HOME-unset} without a colon gives "unset" only when HOME is absent; an empty HOME would
  // print nothing.
  PtyOptions options = Shell("printf '%s|%s|%s' \"$PWD\" \"$E2E_SET\" \"${HOME-unset}\"");
  options.environment = {{"E2E_SET", "yes"}};
  options.unset_environment = {"HOME"};
  options.working_directory = directory.path();
  PtySession child(options);
  EXPECT_EQ(child.WaitForExit().code, 0);
  // The 10 is the length of "|yes|unset"; the row's padding is cut off.
  EXPECT_EQ(child.RowText(1).substr(0, directory.path().size() + 10), directory.path() + "|yes|unset");
}

TEST(PtySession, KeepsReadingSoALargeOutputNeverBlocksTheChild) {
  PtySession child(Shell("i=0; while [ $i -lt 3000 ]; do echo line $i; i=$((i+1)); done; echo done"));
  EXPECT_EQ(child.WaitForExit().code, 0);
  EXPECT_NE(child.RawOutput().find("line 2999\r\ndone\r\n"), std::string::npos);
  // The newline after "done" scrolls once more, leaving it on row 24 and the cursor on row 25.
  EXPECT_EQ(child.RowText(24).substr(0, 4), "done");
}

TEST(PtySession, SendsKeysAndWaitsForTheScreen) {
  PtySession child(Shell("echo ready; read answer; echo \"answer=$answer\""));
  ASSERT_TRUE(child.WaitForText("ready"));
  child.Send("42\r");
  // Echoed typing shows just "42", so the prefix proves that the child read it.
  EXPECT_TRUE(child.WaitForText("answer=42"));
  EXPECT_EQ(child.WaitForExit().code, 0);
}

TEST(PtySession, ReportsASignalAndKillsAChildThatOutstaysTheTimeout) {
  // exec puts sleep in the shell's place, so the signal reaches it directly and no grandchild is
  // left.
  PtySession waiting(Shell("echo up; exec sleep 100"));
  ASSERT_TRUE(waiting.WaitForText("up"));
  waiting.Signal(SIGTERM);
  ExitStatus status = waiting.WaitForExit();
  EXPECT_FALSE(status.exited);
  EXPECT_EQ(status.signal, SIGTERM);

  PtySession stuck(Shell("exec sleep 100"));
  // A wait that fails leaves the child running; the WaitForExit() below is what kills it.
  EXPECT_FALSE(stuck.WaitUntil([] { return false; }, std::chrono::milliseconds(100)));
  status = stuck.WaitForExit(std::chrono::milliseconds(100));
  EXPECT_TRUE(status.timed_out);
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_FALSE(stuck.running());
}

TEST(PtySession, ThrowsWhenTheProgramCannotStart) {
  PtyOptions options;
  options.executable = "/nonexistent/program";
  // Braces matter: PtySession(options) as a statement would declare a variable named options.
  EXPECT_THROW(PtySession{options}, std::runtime_error);
}

TEST(StrayControls, FindsControlBytesOutsideEscapeSequences) {
  struct Case {
    const char* raw;
    const char* allowed;
    bool clean;
  };
  // Literals are split where a hex escape would swallow the next character: "\x01B" would be the
  // single byte 0x1B. The glyph case has continuation bytes in the C1 range, such as 0x98, so
  // UTF-8 must be decoded before judging them.
  const Case cases[] = {
      {"", "", true},
      {"plain text", "", true},
      {"\x1b[0;93;44mAB\x1b[?25h\x1b[2 q\x1b[H\x1b[2J", "", true},
      {"\x1b]0;title\a\x1b]2;t\x1b\\", "", true},  // OSC ended by BEL and by ST
      {"\x1b(B\x1b" "7", "", true},  // ESC with an intermediate; ESC 7
      {"\xc3\xa9\xe2\x98\xba\xe2\x96\x88", "", true},  // UTF-8 glyphs
      {"A\x01" "B", "", false},
      {"A\r\nB", "", false},
      {"\x7f", "", false},
      {"\xc2\x85", "", false},  // NEL, a C1 control in UTF-8
      {"\x9b" "2J", "", false},  // a raw C1 CSI
      {"\xe2\x98", "", false},  // a cut UTF-8 sequence
      {"\x1b[12", "", false},    // an unfinished CSI
      {"\a", "", false},
      {"\a", "\a", true},
  };
  for (const Case& c : cases) {
    std::string result = StrayControls(c.raw, c.allowed);
    EXPECT_EQ(result.empty(), c.clean) << "raw \"" << c.raw << "\": " << result;
  }
}

}  // namespace
}  // namespace dorv::e2e
