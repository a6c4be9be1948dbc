// The frame every program runs in: the platform built, the terminal size checked
// before anything is drawn or opened, the body run, and each way it ends (its own
// ends, a fatal error such as a store failure, standard output closed or failing)
// turned into the terminal restored, files closed and an exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "console/console.h"

namespace dorv::console {

// An error that ends the program with exit code 1 and its message on standard
// error, the cursor at column 1 of the output row.
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The body keeps screen_row current so that a fatal end can leave the cursor there.
using ProgramBody = std::function<void(Console& console, int16_t& screen_row)>;

// Runs a program in the frame; returns its exit code.
int ProgramMain(int argc, char** argv, const char* program_name, const ProgramBody& body);

// The same frame over given parts (tests); the caller owns and restores them.
// before_report runs before a failure's line goes to standard error.
int RunInFrame(Console& console, const char* program_name, const ProgramBody& body,
               const std::function<void()>& before_report = {});

}  // namespace dorv::console
