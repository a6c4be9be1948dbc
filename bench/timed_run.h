// A whole program timed as a user would see it: started in a session of its own
// (so dorv has no terminal and keeps its screen in memory), standard input
// empty, standard output and error to files, its wall time and peak memory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace dorv::bench {

struct TimedRun {
  double ms = 0;
  long peak_kib = 0;
  int status = -1;  // as waitpid gives it
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Returns the pid.
inline pid_t StartProgram(const std::vector<std::string>& argv, char* const* environment, const std::string& output,
                          const std::string& errors) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> words = argv;
  std::vector<char*> arguments;
  for (auto& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawn(&pid, words[0].c_str(), &actions, &attributes, arguments.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) Die("cannot start " + words[0] + ": " + std::strerror(spawned));
  return pid;
}

inline int WaitProgram(pid_t pid, struct rusage& usage) {
  int status = 0;
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) Die("lost a child process");
  }
  return status;
}

inline constexpr const char* kTimeOneFlag = "--time-one";

// The timing child, for a benchmark's main to call when its first argument is
// kTimeOneFlag: runs the program once in the environment it was given and writes
// "milliseconds peak_kib status" to the result file. A child's ru_maxrss counts
// the memory of the process it was started from until its exec, so the program is
// started from this small process rather than from the benchmark with its rows.
inline int TimeOne(int argc, char** argv) {
  if (argc < 6) Die("the timing child needs a result file, output, errors and a program");
  std::string result = argv[2], output = argv[3], errors = argv[4];
  std::vector<std::string> program(argv + 5, argv + argc);
  auto start = Clock::now();
  pid_t pid = StartProgram(program, environ, output, errors);
  struct rusage usage{};
  int status = WaitProgram(pid, usage);
  double ms = Seconds(start) * 1000.0;
  std::ofstream(result) << ms << ' ' << usage.ru_maxrss << ' ' << status << '\n';
  return 0;
}

// Runs a program through the timing child; the caller judges its status.
inline TimedRun TimeProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                            const std::string& output, const std::string& errors) {
  // Each run writes a new file: truncating the last run's tens of megabytes (and
  // the flush ext4 starts at the close of a file truncated to nothing) took 20% of
  // a broad search's time here, and is not the work of the program timed.
  for (const std::string* path : {&output, &errors}) {
    if (std::filesystem::is_regular_file(*path)) std::filesystem::remove(*path);
  }
  const std::string result = errors + ".time";
  std::vector<std::string> helper = {"/proc/self/exe", kTimeOneFlag, result, output, errors};
  helper.insert(helper.end(), argv.begin(), argv.end());
  std::vector<std::string> entries = environment;
  std::vector<char*> variables;
  for (auto& entry : entries) variables.push_back(entry.data());
  variables.push_back(nullptr);
  struct rusage usage{};
  int helper_status = WaitProgram(StartProgram(helper, variables.data(), "/dev/null", errors + ".helper"), usage);
  TimedRun run;
  std::ifstream(result) >> run.ms >> run.peak_kib >> run.status;
  if (helper_status != 0) Die("the timing child failed: " + ReadWhole(errors + ".helper"));
  return run;
}

}  // namespace dorv::bench
