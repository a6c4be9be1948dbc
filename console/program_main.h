// The frame every program runs in: the platform built, the terminal size checked
// before anything is drawn or opened, the body run, and each way it ends (its own
// ends, a fatal error such as a store failure, standard output closed or failing)
// turned into the terminal restored, files closed and an exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console/console.h"

namespace dorv::console {

// The body keeps screen_row current so that a failing end can leave the cursor
// there. Any exception other than the program's own end (a store failure, a write
// error on standard output) ends the run with exit code 1 and its message on
// standard error, the cursor at column 1 of that row.
using ProgramBody = std::function<void(Console& console, int16_t& screen_row)>;

// Runs a program in the frame; returns its exit code.
int ProgramMain(int argc, char** argv, const char* program_name, const ProgramBody& body);

// The same frame over given parts (tests); the caller owns and restores them.
// before_report runs before a failure's line goes to standard error.
int RunInFrame(Console& console, const char* program_name, const ProgramBody& body,
               const std::function<void()>& before_report = {});

}  // namespace dorv::console
