// End-to-end harness: runs a real executable in a pseudo-terminal that is its
// controlling terminal (/dev/tty) and reads what it draws through a terminal
// emulator (libvterm), the way a user would see it.
//
// A background thread keeps reading the terminal, the captured standard error and a
// piped standard output, so the child never blocks on a full buffer; libvterm's
// answers to device queries go back to the child. Every wait has a timeout (10 s
// unless told), after which the wait fails; WaitForExit and the end of a session
// kill a child that is still running: a test fails, it never hangs.
//
//   PtyOptions options;
//   options.executable = DORV_EXECUTABLE;
//   options.arguments = {"/?"};
//   options.environment = {{"DORV_HOME", home.path()}};
//   PtySession dorv(options);
//   ExitStatus status = dorv.WaitForExit();
//   EXPECT_EQ(status.code, 0);
//   EXPECT_EQ(dorv.Picture(), "...");
//   EXPECT_EQ(dorv.CellAt(1, 1).PcAttribute(), 0x1E);
//
// Rows and columns count from 1, as on the program's own screen. Tests in
// tests/e2e get the programs' paths as DORV_EXECUTABLE and E2E_PROBE (a probe on
// the platform frame that draws, waits for a key and shows its code); a fresh
// directory for DORV_HOME comes from tests/support/temp_directory.h.
#pragma once

#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace dorv::e2e {

// Where one standard stream of the child goes.
struct Redirect {
  enum class Kind {
    kTerminal,  // the pseudo-terminal (the default)
    kNull,      // /dev/null
    kFile,      // standard input read from `path`; standard output written to `path`
                // (created or truncated), read back with StandardOutput()
    kPipe,      // standard input: fed by WriteStandardInput / CloseStandardInput;
                // standard output: drained into StandardOutput(), CloseStandardOutputReader
  };
  Kind kind = Kind::kTerminal;
  std::string path;

  static Redirect Terminal() { return {}; }
  static Redirect Null() { return {Kind::kNull, {}}; }
  static Redirect File(std::string file) { return {Kind::kFile, std::move(file)}; }
  static Redirect Pipe() { return {Kind::kPipe, {}}; }
};

struct PtyOptions {
  std::string executable;              // path of the program
  std::vector<std::string> arguments;  // argv[1..]; argv[0] is the executable path
  // The child's environment is this process's, without NO_COLOR and every DORV_*
  // variable, with TERM=xterm and LC_ALL=C; then `unset_environment` is removed
  // and `environment` set on top.
  std::map<std::string, std::string> environment;
  std::vector<std::string> unset_environment;
  std::string working_directory;  // empty: this process's
  int rows = 25;
  int columns = 80;
  bool report_size = true;  // false: the terminal reports a size of 0x0
  // false: the child has no controlling terminal (a job without a tty); its
  // kTerminal streams become /dev/null and nothing reaches the screen.
  bool controlling_terminal = true;
  // true: the program runs as a shell runs a job, in a process group of its own in
  // the terminal's foreground under a session leader that waits for it and ends as
  // it did. Only then do stop signals stop it: the session leader's own group is
  // orphaned, and the system discards them there.
  bool shell_job = false;
  Redirect standard_input;
  Redirect standard_output;
  // false: standard error goes to the terminal, as in a shell, and StandardError()
  // stays empty.
  bool capture_standard_error = true;
  std::chrono::milliseconds timeout{10000};  // default for every wait
};

// One cell as the terminal shows it.
struct ScreenCell {
  std::string text;     // the glyph as UTF-8; " " for an empty cell
  int foreground = -1;  // ANSI colour index 0-15; -1 the terminal's default, -2 RGB
  int background = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;

  // The PC attribute byte these colours stand for (PC blue-green-red against ANSI
  // red-green-blue; a bright foreground is ANSI 8-15; blink is bit 7), or -1 when a
  // colour is the terminal's default or has no PC meaning (a bright background).
  int PcAttribute() const;
};

struct ExitStatus {
  bool exited = false;  // ended by exit(); `code` holds the exit code
  int code = -1;
  int signal = 0;       // ended by this signal
  bool timed_out = false;  // did not end in time and was killed
};

// A program of ours run as installed in home: DORV_HOME and the working directory.
inline PtyOptions ProgramIn(const std::string& executable, const std::string& home,
                            std::vector<std::string> arguments = {}) {
  PtyOptions options;
  options.executable = executable;
  options.arguments = std::move(arguments);
  options.environment = {{"DORV_HOME", home}};
  options.working_directory = home;
  return options;
}

class PtySession {
 public:
  // Starts the child; throws std::runtime_error when it cannot be started (the
  // executable missing, for one).
  explicit PtySession(PtyOptions options);
  // Kills a child that is still running.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Bytes typed at the terminal, as a terminal sends keys ("\r" for Enter, "\x1b[A"
  // for Up).
  void Send(std::string_view bytes);
  // To the program (with shell_job, its process group).
  void Signal(int signal_number);
  // Changes the terminal's size; the child gets SIGWINCH.
  void Resize(int rows, int columns);

  // Waits until `condition` holds (true) or the child has ended without it holding
  // or the time is up (false). The condition is checked after every change and
  // may call any reading member below.
  bool WaitUntil(const std::function<bool()>& condition);
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
  // Waits until `utf8` appears somewhere on the screen (within one row) and the
  // paint that brought it is complete: a paint reaches the terminal in pieces, and
  // the renderer hides the cursor until its last piece.
  bool WaitForText(std::string_view utf8);
  // Waits for the end; everything the child wrote has been read when it returns.
  ExitStatus WaitForExit();
  ExitStatus WaitForExit(std::chrono::milliseconds timeout);
  bool running() const;
  pid_t pid() const { return pid_; }
  // Whether the program is stopped (by a stop signal).
  bool Stopped() const;

  // The screen.
  int rows() const;
  int columns() const;
  ScreenCell CellAt(int row, int column) const;
  std::string RowText(int row) const;  // every column, trailing blanks kept
  // Every row with trailing blanks cut, each followed by "\n"; empty rows at the
  // bottom left out. An empty screen is "".
  std::string Picture() const;
  int CursorRow() const;
  int CursorColumn() const;
  bool CursorVisible() const;
  // libvterm's cursor shape: 1 block, 2 underline, 3 bar.
  int CursorShape() const;
  int bell_count() const;
  // Whether the child ever switched to the alternate screen.
  bool used_alternate_screen() const;

  // Everything the child wrote to the terminal, byte for byte.
  std::string RawOutput() const;
  std::string StandardError() const;
  // Redirect::kFile: the file's bytes now; kPipe: what has been drained so far.
  std::string StandardOutput() const;

  void WriteStandardInput(std::string_view bytes);  // Redirect::kPipe only
  void CloseStandardInput();
  // The reader of a piped standard output goes away (`dorv . | head`).
  void CloseStandardOutputReader();

  // The terminal's modes now (also after the child ended) and as they were before
  // the child started.
  termios TerminalModes() const;
  const termios& InitialModes() const { return initial_modes_; }

 private:
  void ReaderLoop();
  void DrainAfterExit();
  bool ReadAvailable(int timeout_ms);
  void FeedTerminal(const char* bytes, size_t length);
  void Stop();
  void CloseDescriptors();

  struct Emulator;

  PtyOptions options_;
  pid_t pid_ = -1;
  pid_t job_ = -1;  // the program itself: pid_, or its process group with shell_job
  int master_fd_ = -1;
  int slave_fd_ = -1;  // kept open so the modes outlive the child and no output is lost
  int stderr_fd_ = -1;
  int stdout_fd_ = -1;  // read end of a piped standard output
  int stdin_fd_ = -1;   // write end of a piped standard input
  termios initial_modes_{};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t version_ = 0;  // bumped on every change
  std::unique_ptr<Emulator> emulator_;
  std::string raw_;
  std::string stderr_;
  std::string stdout_;
  std::string eof_marker_;
  // Reader thread only: the end-of-output marker and the bytes held back while
  // looking for it.
  std::string pending_;
  bool eof_marker_written_ = false;
  bool marker_seen_ = false;
  bool close_stdout_requested_ = false;  // under mutex_; the reader thread closes it
  bool ended_ = false;   // reaped and drained
  ExitStatus status_;
  bool stop_ = false;
  std::thread reader_;
};

// The PC attributes of a screen, cell by cell, shown as runs so that a failing
// comparison points at the row and columns: "row 1: 1-79 1E, 80 07\n" per row;
// "--" stands for a cell without PC attribute (PcAttribute() -1).
class AttributeGrid {
 public:
  AttributeGrid(int rows, int columns, int attribute);
  explicit AttributeGrid(const PtySession& session);  // what the session shows
  // `length` cells from (row, column) on take the attribute (within the row).
  void Paint(int row, int column, int length, int attribute);
  int At(int row, int column) const;
  std::string Runs() const;

 private:
  int rows_, columns_;
  std::vector<int> cells_;
};
std::string AttributeRuns(const PtySession& session);

// Whether terminal output selects any colour (SGR 30-49, 90-107, 38/48 forms).
bool SendsColour(std::string_view raw);
// Whether terminal output switches to the alternate screen (?47, ?1047, ?1049).
bool SwitchesAlternateScreen(std::string_view raw);
// The flags of `actual` that differ from `expected` (input, output, control and
// local modes, VMIN/VTIME), e.g. "lflag ICANON ECHO"; "" when they match.
std::string ModeDifferences(const termios& expected, const termios& actual);

// Where `raw` (terminal output) holds a control byte that is not part of an escape
// sequence (CSI, OSC, or ESC with one final byte), a DEL, or a C1 control (raw, or
// UTF-8 encoded): "" when there is none, otherwise the offset, the byte and what
// surrounds it. Bytes in `allowed` (e.g. "\a" where a bell is expected) pass.
std::string StrayControls(std::string_view raw, std::string_view allowed = "");

}  // namespace dorv::e2e
