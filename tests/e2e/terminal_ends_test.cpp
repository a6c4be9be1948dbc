// The platform frame on a real terminal, through a probe program that draws and
// waits for a key: glyphs and colours as the terminal shows them, keys in raw mode,
// and every way a run ends leaving the terminal as it was found.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/code_page_437.h"
#include "tests/e2e/pty_session.h"
#include "tests/support/temp_directory.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, Clang answers through __has_feature. The second test is nested
// because a preprocessor without __has_feature could not parse the call on the same line.
#define E2E_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define E2E_ADDRESS_SANITIZER 1
#endif
#endif

namespace dorv::e2e {
namespace {

using testing::TempDirectory;

// These 23 characters are also the title on row 1, so the widths of 23 below change with this
// text.
constexpr const char* kReady = "Probe waiting for a key";

// True only with ICANON, ECHO and ISIG all clear; one of them left on is enough for false.
bool InRawMode(const PtySession& session) {
  termios modes = session.TerminalModes();
  return !(modes.c_lflag & (ICANON | ECHO | ISIG));
}

class ProbeRun : public ::testing::Test {
 protected:
  // Tests change the returned options, such as the redirections, before they start a session with
  // them.
  PtyOptions Probe(std::vector<std::string> arguments = {}) {
    PtyOptions options;
    options.executable = E2E_PROBE;
    options.arguments = std::move(arguments);
    options.working_directory = directory_.path();
    return options;
  }

  // Starts the probe and waits until it has drawn and waits for its key.
  void ExpectWaiting(PtySession& probe) {
    // A failed wait leaves this helper at once, so the modes are judged only after the probe has
    // drawn.
    ASSERT_TRUE(probe.WaitForText(kReady)) << probe.Picture();
    EXPECT_TRUE(InRawMode(probe));
  }

  // Call this after WaitForExit, when nothing more can change the terminal. The raw output is
  // checked from the start of the run, so a control sent while drawing counts as much as one sent
  // at the end.
  void ExpectRestored(const PtySession& probe) {
    EXPECT_EQ(ModeDifferences(probe.InitialModes(), probe.TerminalModes()), "");
    EXPECT_TRUE(probe.CursorVisible());
    EXPECT_EQ(StrayControls(probe.RawOutput()), "");
    EXPECT_FALSE(SwitchesAlternateScreen(probe.RawOutput()));
  }

  TempDirectory directory_;
};

TEST_F(ProbeRun, EveryByteShowsAsItsGlyphAndEveryAttributeAsItsColours) {
  PtySession probe(Probe());
  ExpectWaiting(probe);
  // The expected screen starts as 07h everywhere, so a wrong colour in a cell that nobody painted
  // also shows up in the comparison of runs.
  AttributeGrid attributes(25, 80, 0x07);
  attributes.Paint(1, 1, 23, 0x1E);
  for (int row = 0; row < 4; ++row) {
    std::string bytes;
    for (int column = 0; column < 64; ++column) {
      // Four rows of 64 cover the 256 bytes. Byte 65 is row 1, column 1: its glyph is expected
      // second on screen row 4, its attribute at row 9, column 2.
      int byte = row * 64 + column;
      bytes += static_cast<char>(byte);
      // 255 writes the character only, keeping the cleared cell's attribute.
      attributes.Paint(8 + row, 1 + column, 1, byte == 255 ? 0x07 : byte);
    }
    // 64 glyphs leave 16 blanks in a row of 80 columns.
    EXPECT_EQ(probe.RowText(3 + row), platform::Cp437ToUtf8(bytes) + std::string(16, ' '));
  }
  EXPECT_EQ(AttributeRuns(probe), attributes.Runs());
  EXPECT_EQ(StrayControls(probe.RawOutput()), "");
  probe.Send("x");
  EXPECT_EQ(probe.WaitForExit().code, 0);
}

TEST_F(ProbeRun, KeysArriveRawAndTheModesComeBackAtTheEnd) {
  struct Case {
    const char* bytes;
    int key;
  };
  // Ctrl-C is a key, not a signal; DEL is Backspace.
  for (const Case& c : {Case{"x", 120}, Case{"\x03", 3}, Case{"\x7f", 8}, Case{"\r", 13}, Case{"\x1b", 27}}) {
    SCOPED_TRACE(c.key);
    // The probe ends after one key, so every case needs its own run.
    PtySession probe(Probe());
    ExpectWaiting(probe);
    probe.Send(c.bytes);
    // The blank after the number ends it: "Key 3 " does not match "Key 32 ".
    EXPECT_TRUE(probe.WaitForText("Key " + std::to_string(c.key) + " ")) << probe.Picture();
    ExitStatus status = probe.WaitForExit();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(probe.CursorRow(), 13);
    EXPECT_EQ(probe.CursorColumn(), 1);
    ExpectRestored(probe);
  }
}

TEST_F(ProbeRun, TermAndHangupRestoreTheTerminalAndEndWith128PlusTheSignal) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    PtySession probe(Probe());
    ExpectWaiting(probe);
    probe.Signal(signal_number);
    ExitStatus status = probe.WaitForExit();
    EXPECT_TRUE(status.exited);
    // The run exits by itself with this code instead of dying of the signal: 143 for SIGTERM (15),
    // 129 for SIGHUP (1).
    EXPECT_EQ(status.code, 128 + signal_number);
    ExpectRestored(probe);
    EXPECT_TRUE(probe.WaitForText(kReady)) << "what was drawn stays visible";
  }
}

TEST_F(ProbeRun, AFaultRestoresTheTerminalBeforeItIsReported) {
  // A stack overflow leaves the handler no room on the stack it ran out of.
  for (const char* fault : {"fault", "overflow"}) {
    SCOPED_TRACE(fault);
    PtyOptions options = Probe({fault});
#ifdef E2E_ADDRESS_SANITIZER
    // The report then ends the run itself, so only a restore made before it counts.
    const char* given = std::getenv("ASAN_OPTIONS");
    // Appended last, because the sanitizer lets a later setting override an earlier one; options
    // given from outside otherwise stay in force.
    options.environment["ASAN_OPTIONS"] = std::string(given ? given : "") + ":abort_on_error=0";
#endif
    PtySession probe(options);
    ExpectWaiting(probe);
    probe.Send("x");
    ExitStatus status = probe.WaitForExit();
    // Returning from a SIGSEGV handler runs the faulting instruction again, so a handler that
    // stayed installed would loop until the wait gives up.
    EXPECT_FALSE(status.timed_out) << "the fault was handled again and again";
#ifdef E2E_ADDRESS_SANITIZER
    // The sanitizer's handler, called after ours, reports and ends the run its way.
    EXPECT_NE(probe.StandardError().find("ERROR: AddressSanitizer"), std::string::npos) << probe.StandardError();
#else
    // Unlike SIGTERM above, a fault must end the run by the signal itself, so that the parent sees
    // a crash and not an exit code.
    EXPECT_EQ(status.signal, SIGSEGV) << "exit code " << status.code;
#endif
    ExpectRestored(probe);
  }
}

// dorv in its label field, in insert mode (a block cursor), run as a shell's job.
TEST(StopSignals, AStopFromOutsideRestoresTheTerminalAndTheContinueRepaintsIt) {
  constexpr const char* kField = "Volume ID of Disk in Drive A: is:";
  // These stop signals can be caught, so the program has a chance to restore the terminal first;
  // SIGSTOP gives none.
  for (int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(signal_number);
    TempDirectory home, folder;
    PtyOptions options = ProgramIn(DORV_EXECUTABLE, home.path());
    options.environment["DORV_DRIVE_A"] = folder.path();
    // The default action of these signals does not stop a process in an orphaned process group, so
    // the run needs a parent that acts as its shell.
    options.shell_job = true;
    PtySession dorv(options);
    ASSERT_TRUE(dorv.WaitForText(kField)) << dorv.Picture();
    // This is what the Insert key sends. The wait below looks for the block cursor shape, which
    // shows that the key has taken effect before the picture is kept.
    dorv.Send("\x1b[2~");
    ASSERT_TRUE(dorv.WaitUntil([&] { return dorv.RawOutput().find("\x1b[2 q") != std::string::npos; }));
    const std::string picture = dorv.Picture();

    // Searching from this offset keeps a cursor sequence sent earlier from passing for the one
    // sent at the stop.
    const size_t before_stop = dorv.RawOutput().size();
    dorv.Signal(signal_number);
    // The process state and the terminal output reach the test separately, so the wait needs both,
    // in whichever order they come.
    EXPECT_TRUE(dorv.WaitUntil([&] {
      return dorv.Stopped() && dorv.RawOutput().find("\x1b[0 q", before_stop) != std::string::npos;
    })) << "stopped with the cursor shape found at start";
    ASSERT_TRUE(dorv.Stopped());
    EXPECT_EQ(ModeDifferences(dorv.InitialModes(), dorv.TerminalModes()), "");
    EXPECT_TRUE(dorv.CursorVisible());

    const size_t before_continue = dorv.RawOutput().size();
    dorv.Signal(SIGCONT);
    // The field text never left the screen, so WaitForText would succeed at once. Only the raw
    // bytes after the continue prove a repaint.
    EXPECT_TRUE(dorv.WaitUntil([&] {
      return dorv.RawOutput().find(kField, before_continue) != std::string::npos && dorv.CursorVisible();
    })) << "the unchanged screen is sent again";
    EXPECT_FALSE(dorv.Stopped());
    EXPECT_TRUE(InRawMode(dorv));
    EXPECT_EQ(dorv.Picture(), picture);
    EXPECT_NE(dorv.RawOutput().find("\x1b[2 q", before_continue), std::string::npos) << "the block cursor again";

    dorv.Send("\x1b");
    EXPECT_EQ(dorv.WaitForExit().code, 0);
    EXPECT_EQ(ModeDifferences(dorv.InitialModes(), dorv.TerminalModes()), "");
  }
}

TEST_F(ProbeRun, OnlyChangedCellsAreSentUntilASizeChangeRepaintsAll) {
  PtySession probe(Probe());
  ExpectWaiting(probe);
  size_t before = probe.RawOutput().size();
  // The new size makes the probe send its unchanged title again. The raw output is searched from
  // the old end, since the screen may still hold the first copy.
  probe.Resize(30, 100);
  EXPECT_TRUE(probe.WaitUntil([&] { return probe.RawOutput().find(kReady, before) != std::string::npos; }));
  EXPECT_TRUE(probe.WaitForText(kReady));
  // What follows this mark is sent because of the key alone: it must hold "Key 120" for "x" but no
  // part of the title.
  size_t repainted = probe.RawOutput().size();
  probe.Send("x");
  EXPECT_EQ(probe.WaitForExit().code, 0);
  std::string last = probe.RawOutput().substr(repainted);
  EXPECT_NE(last.find("Key 120"), std::string::npos);
  EXPECT_EQ(last.find("Probe"), std::string::npos) << "the unchanged title was sent again";
  // The title is still on the screen although it was not sent again.
  EXPECT_EQ(probe.RowText(1).substr(0, 23), kReady);
}

TEST_F(ProbeRun, RedirectedOutputGetsEveryLineInCrLf) {
  PtyOptions options = Probe({"write"});
  options.standard_output = Redirect::File(directory_.File("out.txt"));
  PtySession probe(options);
  ExpectWaiting(probe);
  probe.Send("x");
  EXPECT_EQ(probe.WaitForExit().code, 0);
  std::string expected;
  // The 20000 lines make 228894 bytes: 7 a line besides the digits, and 88894 digits.
  for (int line = 1; line <= 20000; ++line) expected += "line " + std::to_string(line) + "\r\n";
  // A plain comparison with a cut message, since EXPECT_EQ would print both long texts on a
  // failure.
  EXPECT_TRUE(probe.StandardOutput() == expected) << probe.StandardOutput().substr(0, 200);
  EXPECT_EQ(probe.RowText(13).find_first_not_of(' '), std::string::npos) << "nothing of it on the screen";
  ExpectRestored(probe);
}

TEST_F(ProbeRun, AFailingStandardOutputIsNeverASuccess) {
  PtyOptions options = Probe({"write"});
  // /dev/full opens normally and then fails writes with "no space left", so the error appears
  // while writing, not at the start.
  options.standard_output = Redirect::File("/dev/full");
  PtySession probe(options);
  ExpectWaiting(probe);
  probe.Send("x");
  ExitStatus status = probe.WaitForExit();
  EXPECT_EQ(status.code, 1);
  std::string message = probe.StandardError();
  EXPECT_NE(message.find("standard output"), std::string::npos) << message;
  // The first line feed is the last character, so the message is exactly one line. An empty
  // message would pass here, as both sides become npos, but not the check above.
  EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  EXPECT_EQ(probe.CursorRow(), 13);
  ExpectRestored(probe);
}

TEST_F(ProbeRun, TheMessageOfAFailedRunStaysVisibleAboveThePrompt) {
  PtyOptions options = Probe({"write"});
  options.standard_output = Redirect::File("/dev/full");
  // The message now goes to the terminal itself, where its place relative to the cursor can be
  // checked.
  options.capture_standard_error = false;
  PtySession probe(options);
  ExpectWaiting(probe);
  probe.Send("x");
  EXPECT_EQ(probe.WaitForExit().code, 1);
  // The cursor goes to the output row, the terminal is restored, then the line.
  EXPECT_NE(probe.RowText(13).find("cannot write standard output"), std::string::npos) << probe.Picture();
  // The message took row 13 and its line end moved the cursor here, so a shell prompt would not
  // overwrite it.
  EXPECT_EQ(probe.CursorRow(), 14);
  EXPECT_EQ(probe.CursorColumn(), 1);
  EXPECT_EQ(ModeDifferences(probe.InitialModes(), probe.TerminalModes()), "");
  // The line's own CR LF, after the restore; none in what was drawn.
  std::string raw = probe.RawOutput();
  // The last match is the start of the message; the lower-case "p" keeps it apart from the title.
  // ExpectRestored would search the message's line end too, so StrayControls gets only the part
  // before it.
  size_t line = raw.rfind("probe: ");
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(StrayControls(raw.substr(0, line)), "");
  EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n");
}

TEST_F(ProbeRun, AReaderThatGoesAwayEndsTheRunQuietly) {
  PtyOptions options = Probe({"write"});
  options.standard_output = Redirect::Pipe();
  PtySession probe(options);
  ExpectWaiting(probe);
  // Closed before the key is sent, so the probe's first write already finds no reader.
  probe.CloseStandardOutputReader();
  probe.Send("x");
  ExitStatus status = probe.WaitForExit();
  // A SIGPIPE left at its default would kill the run, and then this would be false. A reader that
  // has gone counts as success, unlike the full device above.
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(probe.StandardError(), "");
  EXPECT_EQ(probe.CursorRow(), 13);
  ExpectRestored(probe);
}

TEST_F(ProbeRun, WithoutATerminalKeysComeFromStandardInputAndItsEndIsEsc) {
  struct Case {
    Redirect input;
    const char* bytes;
  };
  // The pipe delivers a real key; the null device is at its end from the first read. Both runs
  // must go on to write their lines.
  for (const Case& c : {Case{Redirect::Pipe(), "q"}, Case{Redirect::Null(), ""}}) {
    PtyOptions options = Probe({"write"});
    options.controlling_terminal = false;
    options.standard_input = c.input;
    options.standard_output = Redirect::File(directory_.File("out.txt"));
    PtySession probe(options);
    // Only the pipe has an end that the test can write to and close.
    if (c.input.kind == Redirect::Kind::kPipe) {
      probe.WriteStandardInput(c.bytes);
      probe.CloseStandardInput();
    }
    EXPECT_EQ(probe.WaitForExit().code, 0);
    // Without a controlling terminal nothing may be drawn, which is also why ExpectWaiting is not
    // used here.
    EXPECT_EQ(probe.RawOutput(), "");
    EXPECT_EQ(probe.StandardOutput().substr(0, 8), "line 1\r\n");
  }
}

}  // namespace
}  // namespace dorv::e2e
