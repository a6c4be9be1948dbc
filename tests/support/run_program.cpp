/*
 * Starts a child with posix_spawn, drains its captured output through one pipe, then waits for it
 * and turns the wait status into a result. RunProgram resolves the program through LocateProgram
 * and hands over exactly the environment in its options, so a caller that wants to inherit ours
 * builds it with EnvironmentWith first. Failures come back in the result rather than as
 * exceptions.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace dorv::testing {
namespace {

// The pointers reach into the given strings, which must outlive them unchanged. The closing null
// ends the list for exec.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& entry : strings) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return pointers;
}

// "TZ=UTC" gives "TZ"; an entry without "=" is returned whole.
std::string Name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  ProgramResult result;
  if (argv.empty()) {
    result.output = "no program to start";
    return result;
  }
  bool capture = options.capture_stdout || options.capture_stderr;
  // Close-on-exec, so that no other child keeps the pipe open.
  int fds[2] = {-1, -1};
  if (capture && ::pipe2(fds, O_CLOEXEC) != 0) {
    result.output = "cannot make a pipe for " + argv[0];
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_from_null) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  for (int fd : {1, 2}) {
    bool captured = fd == 1 ? options.capture_stdout : options.capture_stderr;
    if (captured) {
      // The duplicate loses close-on-exec, so it survives into the program while both original
      // pipe ends close there.
      posix_spawn_file_actions_adddup2(&actions, fds[1], fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
  }
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = options.environment;
  std::string program = LocateProgram(argv[0]);
  pid_t pid;
  int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, Pointers(arguments).data(),
                             Pointers(environment).data());
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end must go before reading, or read would never report end of file.
  if (capture) ::close(fds[1]);
  if (spawned != 0) {
    if (capture) ::close(fds[0]);
    result.output = "cannot start " + program;
    return result;
  }
  if (capture) {
    char chunk[4096];
    // Read to the end before waiting: a child that fills the pipe blocks until someone empties it.
    for (;;) {
      ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n > 0) {
        result.output.append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(fds[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  // Exit code 3 gives 3; death by a signal gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string LocateProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const char* directory : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    if (::access((directory + name).c_str(), X_OK) == 0) return directory + name;
  }
  return name;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& variables) {
  std::vector<std::string> environment = variables;
  for (char** variable = environ; *variable; ++variable) {
    std::string entry = *variable;
    bool replaced = false;
    // Whole names are compared, so "TZ=UTC" replaces TZ but leaves TZDIR inherited.
    for (const auto& own : variables) replaced = replaced || Name(own) == Name(entry);
    if (!replaced) environment.push_back(entry);
  }
  return environment;
}

}  // namespace dorv::testing
