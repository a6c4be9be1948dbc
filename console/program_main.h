// The frame every program runs in: the platform built, the terminal size checked
// before anything is drawn or opened, the body run, and each way it ends (its own
// ends, a fatal error such as a store failure, standard output closed or failing)
// turned into the terminal restored, files closed and an exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"

namespace dorv::console {

// The body keeps screen_row current so that a failing end can leave the cursor
// there. Any exception other than the program's own end (a store failure, a write
// error on standard output) ends the run with exit code 1 and its message on
// standard error, the cursor at column 1 of that row.
using ProgramBody = std::function<void(Console& console, int16_t& screen_row)>;

struct ProgramIdentity {
  const char* name;     // the executable's, for messages and --version
  const char* version;  // for --version
  // The bin directory the build installs into (see ProgramPath).
  std::string installed_directory;
  // What --help or -h alone writes to standard output, for a program without a
  // help page; null: the program's body answers them itself.
  const char* plain_help = nullptr;
  // The help page's rows, each ending in CR LF, which --help or -h alone writes
  // in the locale's characters when standard output is not the terminal.
  std::string (*help_text)() = nullptr;
  // Whether a run with these arguments may go on with the screen in memory when
  // the terminal cannot show it and standard output is redirected.
  bool (*runs_without_screen)(const std::vector<std::string>& arguments) = nullptr;
};

// Runs a program in the frame; returns its exit code. As the only argument,
// --version (and --help or -h, with plain_help or away from the terminal with
// help_text) is answered on standard output before the terminal is looked at,
// and nothing is drawn. A terminal that cannot show the screen ends the run
// with exit code 1 before anything is drawn or opened, but for a run that may
// go on without it, which says on standard error that the screen is not drawn.
int ProgramMain(int argc, char** argv, const ProgramIdentity& identity, const ProgramBody& body);

// The same frame over given parts (tests); the caller owns and restores them.
// before_report runs before a failure's line goes to standard error.
int RunInFrame(Console& console, const char* program_name, const ProgramBody& body,
               const std::function<void()>& before_report = {});

}  // namespace dorv::console
