// The one place that chooses the platform services of a run: the real terminal,
// keyboard and standard output, or, without a controlling terminal, a screen in
// memory and keys from standard input. Tests build their own parts instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/drive_table.h"
#include "platform/environment.h"
#include "platform/key_input.h"
#include "platform/output_stream.h"
#include "platform/redirected_text.h"
#include "platform/terminal.h"

namespace dorv::platform {

struct Machine {
  Environment environment;
  std::unique_ptr<Terminal> terminal;  // null without a controlling terminal
  std::unique_ptr<Display> display;
  std::unique_ptr<KeyInput> keyboard;   // WaitKey and the field editor
  std::unique_ptr<KeyInput> poll_keys;  // the key poll: standard input when redirected
  std::unique_ptr<OutputStream> standard_output;
  bool stdout_redirected = false;
  TextEncoding text_encoding = TextEncoding::kCodePage437;  // of redirected output, from the locale
  bool stdin_redirected = false;
  std::vector<std::string> arguments;  // argv[1..] as passed

  // The drive table, made from the environment at the first look at a drive:
  // a search never looks at one.
  DriveTable* Drives();

  // The terminal cannot show the screen: it lives in memory only from now on,
  // while keys are still read from the terminal. Before StartScreen.
  void KeepScreenInMemory();

  // Ends the run's use of the terminal: final flush, restore, modes back.
  void RestoreTerminal();

 private:
  std::unique_ptr<DriveTable> drives_;
};

// /proc/self/exe resolved, or empty. Its first look costs the kernel the
// process's own /proc entries, so it is read only when a path needs it.
std::string ReadExecutablePath();

// Builds the services from the real process. The terminal is not yet in raw mode
// and nothing has been drawn; the caller checks the size first.
std::unique_ptr<Machine> CreateMachine(int argc, char** argv);

// Puts the terminal in raw mode and starts the display's flush timer.
void StartScreen(Machine& machine);

}  // namespace dorv::platform
