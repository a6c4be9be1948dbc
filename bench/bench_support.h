// What every benchmark here needs: a clock and a way to give up.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Prints "goal_NAME: yes" or "no" for each goal and counts those that hold.
struct Goals {
  int held = 0, total = 0;
  void Check(const std::string& name, bool holds) {
    ++total;
    held += holds ? 1 : 0;
    std::printf("goal_%s: %s\n", name.c_str(), holds ? "yes" : "no");
  }
};

// A catalogue copied for a run that writes it, flushed to the disk (or the run's
// first commit would pay for writing out the whole copy); both files are then
// read through, so that both start in the page cache.
inline void CopyAndWarm(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to);
  int fd = ::open(to.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) Die("cannot flush " + to);
  ::close(fd);
  std::vector<char> buffer(1 << 20);
  for (const std::string& path : {from, to}) {
    std::ifstream file(path, std::ios::binary);
    while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
}

// Where a benchmark works unless told: TMPDIR, else /var/tmp (a disk file
// system, where /tmp may be tmpfs).
inline std::string DefaultWorkDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/var/tmp";
}

struct BenchOptions {
  int64_t rows = 1000000;
  std::string directory;  // on a disk file system, not tmpfs
};

// --rows N and --dir DIRECTORY; the directory defaults to TMPDIR, else /var/tmp.
inline BenchOptions ParseOptions(int argc, char** argv) {
  BenchOptions options;
  options.directory = DefaultWorkDirectory();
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
