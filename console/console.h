// The console both programs run on: the screen, the keyboard, standard output and
// the process, as the platform gives them. One Console lives for a whole run and is
// passed to every routine that needs it; it owns no platform service.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/field_edit_state.h"
#include "console/file_handles.h"
#include "console/video_setup.h"
#include "platform/environment.h"
#include "platform/redirected_text.h"

namespace dorv::platform {
class Display;
class DriveTable;
class KeyInput;
class OutputStream;
}  // namespace dorv::platform

namespace dorv::console {

// Thrown by End; the program's main catches it, closes, restores and exits.
struct ProgramEnd {
  int exit_code = 0;
  std::string hint;  // a line for standard error once the terminal is restored
};

struct ConsoleParts {
  platform::Display* display = nullptr;
  platform::KeyInput* keyboard = nullptr;
  platform::KeyInput* poll_keys = nullptr;  // null: the keyboard
  platform::OutputStream* standard_output = nullptr;
  bool stdout_redirected = false;
  platform::TextEncoding text_encoding = platform::TextEncoding::kCodePage437;  // of redirected output
  bool keys_from_standard_input = false;  // no controlling terminal: a script answers
  // The terminal cannot show the screen, which lives in memory: no wait for a key
  // pauses, but a key typed meanwhile still answers it.
  bool screen_not_shown = false;
  std::vector<std::string> arguments;
  std::string executable_path;
  // When set, gives executable_path at its first use instead.
  std::function<std::string()> read_executable_path;
  // The bin directory the build installs into; empty: none.
  std::string installed_directory;
  platform::Environment environment;
  platform::DriveTable* drives = nullptr;  // null: no drive letter is valid
  // When set, gives drives at their first use instead.
  std::function<platform::DriveTable*()> open_drives;
};

class Console {
 public:
  explicit Console(ConsoleParts parts);

  platform::Display& display() { return *parts_.display; }
  platform::KeyInput& keyboard() { return *parts_.keyboard; }
  platform::KeyInput& poll_keys() { return parts_.poll_keys ? *parts_.poll_keys : *parts_.keyboard; }
  platform::OutputStream& standard_output() { return *parts_.standard_output; }
  bool stdout_redirected() const { return parts_.stdout_redirected; }
  platform::TextEncoding text_encoding() const { return parts_.text_encoding; }
  bool screen_not_shown() const { return parts_.screen_not_shown; }
  bool keys_from_standard_input() const { return parts_.keys_from_standard_input; }
  const std::vector<std::string>& arguments() const { return parts_.arguments; }
  const std::string& executable_path() const;
  const std::string& installed_directory() const { return parts_.installed_directory; }
  const platform::Environment& environment() const { return parts_.environment; }
  platform::DriveTable* drives();

  // Higher layers register what "close all files" closes (the store's tables).
  void AddCloser(std::function<void()> closer) { closers_.push_back(std::move(closer)); }
  void RunClosers();
  // And what must not be held while redirected output may wait on its reader
  // (the store's reads, which would keep every writer out).
  void AddBeforeOutputWaits(std::function<void()> hook) { before_output_waits_.push_back(std::move(hook)); }
  void RunBeforeOutputWaits();

  VideoSetup video;
  FieldEditState field_edit;
  std::chrono::steady_clock::time_point keys_looked_at;  // by KeyTypedMeanwhile
  FileHandles files;  // the text loader's open files
  bool screen_cleared_once = false;

 private:
  ConsoleParts parts_;
  // Read at the first look, which may be a const one.
  mutable std::function<std::string()> read_executable_path_;
  mutable std::string executable_path_;
  std::vector<std::function<void()>> closers_;
  std::vector<std::function<void()>> before_output_waits_;
};

// Rows 1-24 become blanks in attribute 7 and the cursor goes to row 1, column 1;
// row 25 is not touched. The first clear of a run clears the whole terminal.
void ClearScreen(Console& console);
int CursorRow(Console& console);
void Locate(Console& console, int row, int column);

// Plain output: to standard output when it is redirected, else onto the screen at
// the cursor in attribute 7. Only end_line ends a line. Redirected text keeps its
// bytes, lines ending in CR LF and a CR or LF inside text written as a blank; in a
// UTF-8 locale every byte is its glyph, as on the screen, and lines end in LF.
void ConsoleWrite(Console& console, std::string_view text, bool end_line);
// Lines each ending in CR LF, with no other CR or LF: what ConsoleWrite(line, true)
// writes for each, in one call.
void ConsoleWriteLines(Console& console, std::string_view lines);

// Sends what is pending to redirected standard output and to the terminal; every
// wait for a key starts with it.
void ShowPendingOutput(Console& console);

// The next waiting key, consumed, or nothing; never waits.
std::optional<int> KeyPoll(Console& console);
// A key typed on the terminal, consumed, or nothing; never waits and never
// shows pending output. Without a terminal nothing: keys from standard input are
// a script's answers, and its end is no key.
std::optional<int> TerminalKeyPoll(Console& console);
// The key poll's next key, waited for as long as it takes; keys typed ahead are
// kept. Esc once that source has ended.
int ReadKeyWaiting(Console& console);
// The answer to a wait for a key while the screen is not shown: Esc when one was
// typed on the terminal meanwhile, else the first key typed, else Enter. Never
// waits, and looks at the terminal at most every few milliseconds.
int KeyTypedMeanwhile(Console& console);
void Bell(Console& console);

// The arguments folded to code page 437 and joined by single blanks, leading
// blanks removed.
std::string CommandLineTail(Console& console);
std::string CommandLineTail(const std::vector<std::string>& arguments);

void CloseAllFiles(Console& console);
// Ends the program by unwinding to main, with exit code 0 unless told.
[[noreturn]] void End(Console& console, int exit_code = 0);
// The same end, then one line on standard error below what the run left on the
// screen, after the program's name: what the user can do about it.
[[noreturn]] void EndWithHint(Console& console, std::string hint);

}  // namespace dorv::console
