// What every benchmark here needs: a clock and a way to give up.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>

namespace dorv::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Ends a benchmark that cannot go on, naming it as it was started.
[[noreturn]] inline void Die(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
  std::exit(1);
}

struct BenchOptions {
  int64_t rows = 1000000;
  std::string directory;  // on a disk file system, not tmpfs
};

// --rows N and --dir DIRECTORY; the directory defaults to TMPDIR, else /var/tmp.
inline BenchOptions ParseOptions(int argc, char** argv) {
  BenchOptions options;
  const char* tmpdir = std::getenv("TMPDIR");
  options.directory = tmpdir && *tmpdir ? tmpdir : "/var/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--rows" && i + 1 < argc) {
      options.rows = std::atoll(argv[++i]);
    } else if (argument == "--dir" && i + 1 < argc) {
      options.directory = argv[++i];
    } else {
      Die("usage: " + std::string(program_invocation_short_name) + " [--rows N] [--dir DIRECTORY]");
    }
  }
  return options;
}

}  // namespace dorv::bench
