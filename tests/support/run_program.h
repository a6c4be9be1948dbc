// Runs a program to its end, without a shell, and keeps what it wrote: for the
// tests' disk tools and the benchmarks' runs alike. Nothing here needs the test
// framework, so the benchmarks link it too.
#pragma once

#include <string>
#include <vector>

namespace dorv::testing {

struct ProgramOptions {
  // The child's whole environment, "NAME=value" each.
  std::vector<std::string> environment;
  // Captured streams go into one text, in the order written; the others go to
  // /dev/null.
  bool capture_stdout = true;
  bool capture_stderr = false;
  bool stdin_from_null = true;  // else the child shares ours
};

struct ProgramResult {
  int status = -1;     // the exit code, or -1 when it did not start or exit normally
  std::string output;  // what it wrote, or why it did not start
};

// argv[0] is found as LocateProgram finds it.
ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options);

// A name without a "/" is looked for in the system's tool directories (mkfs.fat
// lives in /usr/sbin, which a plain PATH may lack); if it is in none, the name is
// kept and the run looks along PATH.
std::string LocateProgram(const std::string& name);

// This process's environment with the given "NAME=value" entries in place of any
// of the same name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& variables);

}  // namespace dorv::testing
