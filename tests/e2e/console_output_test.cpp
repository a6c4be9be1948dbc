// Redirected standard output of a real run: what it holds when the run is ended
// by a signal or a file-size limit, and which streams count as redirected.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "tests/e2e/pty_session.h"
#include "tests/support/temp_directory.h"

namespace dorv::e2e {
namespace {

using testing::TempDirectory;

constexpr const char* kReady = "Probe waiting for a key";

// A complete output file holds exactly this, 992 bytes from "early 1\r\n" to "early 100\r\n". It
// is compared as a whole, so a line that is lost, doubled or out of order fails the test.
std::string EarlyLines() {
  std::string lines;
  for (int line = 1; line <= 100; ++line) lines += "early " + std::to_string(line) + "\r\n";
  return lines;
}

PtyOptions Probe(const TempDirectory& directory, std::vector<std::string> arguments) {
  PtyOptions options;
  options.executable = E2E_PROBE;
  options.arguments = std::move(arguments);
  options.working_directory = directory.path();
  return options;
}

TEST(RedirectedOutput, EverySignalThatEndsTheRunWritesWhatWasPendingAndRestoresTheTerminal) {
  struct Case {
    std::vector<std::string> arguments;
    int signal_number;
    bool written_before_the_signal;
    bool ends_with_exit_code;  // 128 + the signal; otherwise it ends by the signal itself
  };
  // A bare wait leaves the lines in the buffer for the handler; WaitKey sends them
  // first. SIGSEGV and SIGBUS come from kill here, not from a fault.
  const int realtime = SIGRTMIN + 1;
  for (const Case& c : {Case{{"lines"}, SIGTERM, false, true}, Case{{"lines"}, SIGHUP, false, true},
                        Case{{"lines", "waitkey"}, SIGTERM, true, true}, Case{{"lines"}, SIGINT, false, true},
                        Case{{"lines"}, SIGQUIT, false, true}, Case{{"lines"}, SIGUSR1, false, false},
                        Case{{"lines"}, SIGUSR2, false, false}, Case{{"lines"}, SIGALRM, false, false},
                        Case{{"lines"}, SIGXCPU, false, false}, Case{{"lines"}, SIGPROF, false, false},
                        Case{{"lines"}, SIGIO, false, false}, Case{{"lines"}, SIGSYS, false, false},
                        Case{{"lines"}, SIGSEGV, false, false}, Case{{"lines"}, SIGBUS, false, false},
                        Case{{"lines"}, SIGTRAP, false, false}, Case{{"lines"}, SIGABRT, false, false},
                        Case{{"lines", "waitkey"}, SIGUSR1, true, false}, Case{{"lines"}, realtime, false, false}}) {
    SCOPED_TRACE(c.arguments.size() * 100 + c.signal_number);
    TempDirectory directory;
    PtyOptions options = Probe(directory, c.arguments);
    options.standard_output = Redirect::File(directory.File("out.txt"));
    PtySession probe(options);
    ASSERT_TRUE(probe.WaitForText(kReady)) << probe.Picture();
    // Where false is expected, the file must still be short of the full text. That shows the lines
    // found after the exit were written because of the signal and not earlier.
    EXPECT_EQ(probe.StandardOutput() == EarlyLines(), c.written_before_the_signal);
    probe.Signal(c.signal_number);
    ExitStatus status = probe.WaitForExit();
    if (c.ends_with_exit_code) {
      EXPECT_TRUE(status.exited);
      EXPECT_EQ(status.code, 128 + c.signal_number);
    } else {
      EXPECT_EQ(status.signal, c.signal_number) << "exit code " << status.code;
    }
    // Equality also catches lines written twice, which could happen where waitkey had already sent
    // them before the signal.
    EXPECT_TRUE(probe.StandardOutput() == EarlyLines()) << probe.StandardOutput().substr(0, 100);
    EXPECT_EQ(ModeDifferences(probe.InitialModes(), probe.TerminalModes()), "");
    EXPECT_TRUE(probe.CursorVisible());
  }
}

// A pseudo-terminal that is not the probe's controlling terminal.
class SecondTerminal {
 public:
  // A step that fails leaves path_ empty, and the test asserts on that before it uses the path.
  // The slave side can be opened only after grantpt and unlockpt, so the name is fetched last.
  // O_NOCTTY keeps the test process from taking this as its controlling terminal, and O_CLOEXEC
  // keeps the master out of programs it executes.
  SecondTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) == 0) path_ = name;
  }
  ~SecondTerminal() {
    if (master_ >= 0) ::close(master_);
  }
  const std::string& path() const { return path_; }

  // Reads what reaches the terminal until `wanted` has come or 10 s have passed.
  std::string ReadUntil(const std::string& wanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The search covers everything received so far, so a text split between two reads is still
    // found. Each poll waits at most 100 ms, which lets the deadline be checked while nothing
    // arrives. A timeout is not reported: the caller gets what has come and must judge it.
    while (received_.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) received_.append(buffer, static_cast<size_t>(n));
    }
    return received_;
  }

 private:
  int master_ = -1;
  std::string path_;
  std::string received_;
};

TEST(RedirectedOutput, AnotherTerminalIsNotTheConsole) {
  for (bool controlling_terminal : {true, false}) {
    SCOPED_TRACE(controlling_terminal);
    TempDirectory directory;
    SecondTerminal other;
    ASSERT_FALSE(other.path().empty());
    PtyOptions options = Probe(directory, {"lines", "waitkey"});
    options.controlling_terminal = controlling_terminal;  // without one, the wait ends with Esc
    options.standard_output = Redirect::File(other.path());
    PtySession probe(options);
    std::string received = other.ReadUntil("early 100");
    EXPECT_NE(received.find("early 1\r"), std::string::npos) << received.substr(0, 100);
    EXPECT_NE(received.find("early 100\r"), std::string::npos);
    if (controlling_terminal) {
      EXPECT_TRUE(probe.WaitForText(kReady)) << probe.Picture();
      probe.Send("x");
    }
    EXPECT_EQ(probe.WaitForExit().code, 0);
    EXPECT_EQ(probe.Picture().find("early"), std::string::npos) << probe.Picture();
  }
}

TEST(RedirectedOutput, AFileSizeLimitEndsTheRunWithAReportNotASignal) {
  TempDirectory directory;
  // After -c, sh takes the argument behind the command text as $0, so exec puts the probe in the
  // shell's place with the limit inherited, and && keeps it from running without one. POSIX counts
  // ulimit -f in units of 512 bytes, so 2 allows 1024 bytes.
  PtyOptions options = Probe(directory, {"-c", "ulimit -f 2 && exec \"$0\" write", E2E_PROBE});
  options.executable = "/bin/sh";
  options.standard_output = Redirect::File(directory.File("out.txt"));
  PtySession probe(options);
  ASSERT_TRUE(probe.WaitForText(kReady)) << probe.Picture();
  probe.Send("x");
  ExitStatus status = probe.WaitForExit();
  // Writing past the limit raises SIGXFSZ, whose default action kills the process, so a normal
  // exit means the probe did not leave the signal at its default.
  EXPECT_TRUE(status.exited) << "signal " << status.signal;
  EXPECT_EQ(status.code, 1);
  std::string message = probe.StandardError();
  EXPECT_NE(message.find("cannot write standard output"), std::string::npos) << message;
  // The first newline must be the last character, so the report is a single line. An empty message
  // would pass this check alone, as both sides become npos; the search above rules that out.
  EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  EXPECT_EQ(ModeDifferences(probe.InitialModes(), probe.TerminalModes()), "");
  EXPECT_EQ(probe.StandardOutput().substr(0, 8), "line 1\r\n");
}

}  // namespace
}  // namespace dorv::e2e
