/*
 * Runs a program on a pseudo-terminal and lets a test type keys, read the drawn screen through a
 * libvterm emulator and look at the bytes and terminal modes left behind. The constructor opens
 * the pty and the pipes, starts the child and, last, a reader thread that feeds the emulator,
 * collects the pipes and reaps the child. State shared with the test's thread is guarded by
 * mutex_; new output raises version_ and wakes the waiting methods through changed_. When the
 * child ends, the reader drains what is left before it sets ended_, so a test calls WaitForExit
 * before it judges the whole output. The remaining functions turn attributes, modes and raw bytes
 * into values a test can compare.
 */
#include "tests/e2e/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/code_page_437.h"

// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;

namespace dorv::e2e {
namespace {

// Both systems number colours by three bits, with red and blue swapped: ANSI 1 (red) is PC 4 and
// ANSI 6 (cyan) is PC 3, while 0, 2, 5 and 7 stay the same.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The reason comes from errno, so a caller whose error came another way has to set errno first.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("pty session: " + what + ": " + std::strerror(errno));
}

// Gives the palette index, -1 for the terminal's default colour or -2 for a direct RGB colour.
// Both negative values make PcAttribute answer -1.
int ColourIndex(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;
}

// Writes everything unless the reader takes nothing for `patience`; false then.
bool WriteAll(int fd, std::string_view bytes, std::chrono::milliseconds patience) {
  // The deadline moves on with each write that gets through, so a slow reader may take longer than
  // `patience` in total as long as it keeps taking bytes.
  auto deadline = std::chrono::steady_clock::now() + patience;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN means there is no room yet: wait up to 20 ms and try again. Another error, such as
      // EPIPE from a reader that has gone, gives up at once.
      if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline) return false;
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 20);
      continue;
    }
    done += static_cast<size_t>(n);
    deadline = std::chrono::steady_clock::now() + patience;
  }
  return true;
}

// Later steps win over earlier ones: the inherited variables, the fixed defaults, the names to
// unset, then the values to set. A name in both lists of the options therefore ends up set.
std::vector<std::string> ChildEnvironment(const PtyOptions& options) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string name(text.substr(0, equals));
    // Settings of the shell that runs the tests must not leak in: a DORV_HOME from there would
    // lead the program to another catalogue.
    if (name == "NO_COLOR" || name.rfind("DORV_", 0) == 0) continue;
    variables[name] = std::string(text.substr(equals + 1));
  }
  variables["TERM"] = "xterm";
  // Redirected output is in the locale's characters: the tests' bytes are the C locale's.
  variables["LC_ALL"] = "C";
  for (const auto& name : options.unset_environment) variables.erase(name);
  for (const auto& [name, value] : options.environment) variables[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : variables) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

// Packs the cell as a PC attribute byte: foreground in bits 0 to 3, background in 4 to 6, blinking
// in 7. Bright yellow (11) on blue (4) gives 8 | 6 = 14 and 1 << 4 = 16, together 0x1E; blinking
// makes it 0x9E.
int ScreenCell::PcAttribute() const {
  // Default and RGB colours have no such byte, nor has a bright background, because its bit is the
  // one for blinking.
  if (foreground < 0 || foreground > 15 || background < 0 || background > 7) return -1;
  int pc_foreground = (foreground & 8) | kAnsiToPc[foreground & 7];
  return pc_foreground | kAnsiToPc[background] << 4 | (blink ? 0x80 : 0);
}

// libvterm holds pointers to this object and to its callbacks, so it must stay at one address
// while the terminal lives. Once the reader thread runs, use it under mutex_.
struct PtySession::Emulator {
  VTerm* vterm = nullptr;
  VTermScreen* screen = nullptr;
  VTermScreenCallbacks callbacks{};
  std::string replies;  // answers to device queries, for the child
  bool cursor_visible = true;
  int cursor_shape = VTERM_PROP_CURSORSHAPE_BLOCK;
  int bells = 0;
  bool alternate_screen = false;

  Emulator(int rows, int columns) {
    vterm = vterm_new(rows, columns);
    vterm_set_utf8(vterm, 1);
    // This runs inside vterm_input_write, with the session's mutex held. It only collects the
    // reply; FeedTerminal sends it after unlocking.
    vterm_output_set_callback(
        vterm, [](const char* s, size_t len, void* user) { static_cast<Emulator*>(user)->replies.append(s, len); },
        this);
    screen = vterm_obtain_screen(vterm);
    callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      auto* self = static_cast<Emulator*>(user);
      if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean;
      if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape = value->number;
      // Set and not cleared again, so a test can still tell after the program has gone back to the
      // main screen.
      if (prop == VTERM_PROP_ALTSCREEN && value->boolean) self->alternate_screen = true;
      return 1;
    };
    callbacks.bell = [](void* user) {
      ++static_cast<Emulator*>(user)->bells;
      return 1;
    };
    // libvterm keeps the address of the callbacks and makes no copy, which is why they are a
    // member and not a local variable.
    vterm_screen_set_callbacks(screen, &callbacks, this);
    // Without this the emulator has no second buffer and refuses a switch to the alternate screen.
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
  }
  ~Emulator() { vterm_free(vterm); }
};

// Returns once the program's exec has succeeded and throws otherwise. The destructor does not run
// after a throw, so the failure paths behind the fork close the descriptors themselves.
PtySession::PtySession(PtyOptions options) : options_(std::move(options)) {
  // A write to the pipe of a child that has ended must fail, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_fd_ < 0) Fail("posix_openpt");
  if (::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0) Fail("grantpt");
  char slave_name[128];
  if (::ptsname_r(master_fd_, slave_name, sizeof slave_name) != 0) Fail("ptsname");
  // The test keeps this end open for the whole session. It serves to read the modes before and
  // after the run and to write the end marker, and it keeps the master from reporting a hangup
  // when the child closes its own copies. Non-blocking, so that the marker's write cannot hang on
  // a full terminal.
  slave_fd_ = ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave_fd_ < 0) Fail("open slave");
  winsize size{};
  // Without report_size the kernel tells the program 0 rows and 0 columns; the emulator still gets
  // the size in the options.
  if (options_.report_size) {
    size.ws_row = static_cast<unsigned short>(options_.rows);
    size.ws_col = static_cast<unsigned short>(options_.columns);
  }
  ::ioctl(master_fd_, TIOCSWINSZ, &size);
  ::tcgetattr(slave_fd_, &initial_modes_);
  ::fcntl(master_fd_, F_SETFL, ::fcntl(master_fd_, F_GETFL) | O_NONBLOCK);

  // error_pipe carries the errno of a failed start. Its ends close on exec, so end of file without
  // data means success. The -1 values mark pipes that were not asked for.
  int error_pipe[2], stderr_pipe[2], stdout_pipe[2] = {-1, -1}, stdin_pipe[2] = {-1, -1};
  if (::pipe2(error_pipe, O_CLOEXEC) != 0 || ::pipe2(stderr_pipe, O_CLOEXEC) != 0) Fail("pipe");
  if (options_.standard_output.kind == Redirect::Kind::kPipe && ::pipe2(stdout_pipe, O_CLOEXEC) != 0) Fail("pipe");
  if (options_.standard_input.kind == Redirect::Kind::kPipe && ::pipe2(stdin_pipe, O_CLOEXEC) != 0) Fail("pipe");

  // Everything the child needs is built before fork: only async-signal-safe calls after.
  std::vector<std::string> environment = ChildEnvironment(options_);
  // envp and argv point into the strings of `environment` and `arguments`, so those vectors must
  // not change or go away before the exec.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments{options_.executable};
  arguments.insert(arguments.end(), options_.arguments.begin(), options_.arguments.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    // errno is saved before the write can change it. The parent reads it from error_pipe and
    // throws with it.
    auto die = [&] {
      int error = errno;
      ssize_t ignored = ::write(error_pipe[1], &error, sizeof error);
      (void)ignored;
      ::_exit(127);
    };
    ::setsid();
    // After setsid the child has no terminal until it takes one here. Without controlling_terminal
    // tty stays -1, and streams meant for the terminal go to /dev/null.
    int tty = -1;
    if (options_.controlling_terminal) {
      tty = ::open(slave_name, O_RDWR);
      if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) die();
    }
    // Puts the chosen descriptor in place of 0, 1 or 2. dup2 leaves close-on-exec off on the copy,
    // so the stream survives the exec though the pipe's own end does not.
    auto stream = [&](const Redirect& redirect, int target, int pipe_end) {
      int fd = tty;
      switch (redirect.kind) {
        case Redirect::Kind::kTerminal:
          if (tty < 0) fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
          break;
        case Redirect::Kind::kNull: fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY); break;
        case Redirect::Kind::kFile:
          fd = target == 0 ? ::open(redirect.path.c_str(), O_RDONLY)
                           : ::open(redirect.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          break;
        case Redirect::Kind::kPipe: fd = pipe_end; break;
      }
      if (fd < 0 || ::dup2(fd, target) < 0) die();
    };
    stream(options_.standard_input, 0, stdin_pipe[0]);
    stream(options_.standard_output, 1, stdout_pipe[1]);
    if (options_.capture_standard_error) {
      if (::dup2(stderr_pipe[1], 2) < 0) die();
    } else {
      stream(Redirect::Terminal(), 2, -1);
    }
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // Ignored signals and the blocked mask pass through exec. SIGPIPE is ignored in the test
    // process, so without this reset the program would start with it ignored too.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::sigaction(signal_number, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Done after the redirections are opened: their relative paths start from the test's
    // directory, a relative path of the executable from the new one.
    if (!options_.working_directory.empty() && ::chdir(options_.working_directory.c_str()) != 0) die();
    // Here this process plays the shell: it stays the session's leader and runs the program as a
    // foreground job in a process group of its own.
    if (options_.shell_job && tty >= 0) {
      pid_t job = ::fork();
      if (job < 0) die();
      if (job == 0) {
        // Taking the foreground from the background: SIGTTOU held back meanwhile.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::setpgid(0, 0);
        ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
        // Taken before the exec, so the program starts in the foreground and the parent can look
        // for the new group as soon as error_pipe closes.
        if (::tcsetpgrp(tty, ::getpid()) != 0) die();
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve has failed; the errno goes to the parent as for the other
        // steps.
        die();
      }
      ::close(error_pipe[1]);  // the job's copy tells of its exec
      int job_status = 0;
      // Without WUNTRACED a stopped job does not end this wait, so a test can stop the program and
      // let it go on.
      while (::waitpid(job, &job_status, 0) < 0) {
        if (errno != EINTR) ::_exit(127);
      }
      // The shell ends the way its job did, so the parent sees one result with or without a shell:
      // exit code 3 is passed on as 3, and a death by SIGSEGV is repeated by raising SIGSEGV. The
      // limit of 0 keeps the repeat from writing a core file.
      if (WIFEXITED(job_status)) ::_exit(WEXITSTATUS(job_status));
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::raise(WTERMSIG(job_status));
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    die();
  }

  ::close(error_pipe[1]);
  ::close(stderr_pipe[1]);
  stderr_fd_ = stderr_pipe[0];
  // The parent gives up its copies of the child's ends. A reader sees end of file only when no
  // writing end is open any longer.
  if (stdout_pipe[1] >= 0) ::close(stdout_pipe[1]);
  stdout_fd_ = stdout_pipe[0];
  if (stdin_pipe[0] >= 0) ::close(stdin_pipe[0]);
  stdin_fd_ = stdin_pipe[1];
  int child_error = 0;
  ssize_t n;
  // Blocks until the exec closes the pipe (n is 0) or a failed step sends its errno (n is above
  // 0).
  do {
    n = ::read(error_pipe[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  ::close(error_pipe[0]);
  if (n > 0) {
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    CloseDescriptors();
    // waitpid and close may have changed errno, so the child's error is put back for Fail to
    // report.
    errno = child_error;
    Fail("cannot start " + options_.executable);
  }
  // The job has taken the foreground before its exec closed the pipe.
  job_ = pid_;
  if (options_.shell_job && options_.controlling_terminal) {
    pid_t group = ::tcgetpgrp(master_fd_);
    // A group equal to pid_ is the shell's own, so the job has not come to the foreground.
    if (group <= 1 || group == pid_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      CloseDescriptors();
      Fail("the job did not take the terminal");
    }
    // kill takes a negative number as a process group: group 4711 is kept as -4711, and a signal
    // then reaches the program and its children but not the shell.
    job_ = -group;
  }
  ::fcntl(stderr_fd_, F_SETFL, ::fcntl(stderr_fd_, F_GETFL) | O_NONBLOCK);
  // Non-blocking, so that WriteAll can give up after its patience when the child does not read.
  if (stdin_fd_ >= 0) ::fcntl(stdin_fd_, F_SETFL, ::fcntl(stdin_fd_, F_GETFL) | O_NONBLOCK);
  if (stdout_fd_ >= 0) ::fcntl(stdout_fd_, F_SETFL, ::fcntl(stdout_fd_, F_GETFL) | O_NONBLOCK);

  static std::atomic<unsigned> sessions{0};
  // The process id and a running number set sessions apart: the first one of process 4711 has
  // "<e2e:4711:0:end>", a text no program is likely to print.
  eof_marker_ = "<e2e:" + std::to_string(::getpid()) + ":" + std::to_string(sessions++) + ":end>";
  emulator_ = std::make_unique<Emulator>(options_.rows, options_.columns);
  // Started last, because the thread uses the descriptors, the marker and the emulator from its
  // first round on.
  reader_ = std::thread([this] { ReaderLoop(); });
}

PtySession::~PtySession() {
  if (running()) {
    // With a shell in front the job is a separate group and would outlive the shell, so both are
    // killed.
    if (job_ != pid_) ::kill(job_, SIGKILL);
    ::kill(pid_, SIGKILL);
    WaitForExit(std::chrono::milliseconds(5000));
  }
  // The thread is joined before the descriptors are closed, since it may be polling them. Closed
  // earlier, their numbers could be given to other files meanwhile.
  Stop();
  CloseDescriptors();
}

void PtySession::CloseDescriptors() {
  for (int* fd : {&master_fd_, &slave_fd_, &stderr_fd_, &stdout_fd_, &stdin_fd_}) {
    // The -1 marks a descriptor as closed, so a second call passes over it.
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void PtySession::Stop() {
  {
    // The lock ends with this block: the reader needs the mutex to see stop_, and joining with it
    // held would wait for ever.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  if (reader_.joinable()) reader_.join();
}

void PtySession::FeedTerminal(const char* bytes, size_t length) {
  std::string replies;
  {
    // The raw bytes and the emulator change under one lock, so a test does not find one ahead of
    // the other.
    std::lock_guard lock(mutex_);
    raw_.append(bytes, length);
    vterm_input_write(emulator_->vterm, bytes, length);
    replies.swap(emulator_->replies);
    ++version_;
  }
  changed_.notify_all();
  // Sent without the lock, as the write may wait up to a second for the child, and the test's
  // thread must be able to look at the screen meanwhile.
  if (!replies.empty()) WriteAll(master_fd_, replies, std::chrono::milliseconds(1000));
}

// Makes one poll and at most one read from each descriptor, and returns whether bytes came. It
// runs on the reader thread, which is why pending_ and marker_seen_ are used here without the
// lock.
bool PtySession::ReadAvailable(int timeout_ms) {
  std::vector<pollfd> fds{{master_fd_, POLLIN, 0}};
  int stderr_fd, stdout_fd;
  {
    std::lock_guard lock(mutex_);
    // Closed here, between two polls, so the number cannot be reused for another file while this
    // thread still watches it.
    if (close_stdout_requested_ && stdout_fd_ >= 0) {
      ::close(stdout_fd_);
      stdout_fd_ = -1;
      ++version_;
      changed_.notify_all();
    }
    stderr_fd = stderr_fd_;
    stdout_fd = stdout_fd_;
  }
  if (stderr_fd >= 0) fds.push_back({stderr_fd, POLLIN, 0});
  if (stdout_fd >= 0) fds.push_back({stdout_fd, POLLIN, 0});
  int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  if (ready <= 0) return false;
  bool got = false;
  char buffer[8192];
  for (const pollfd& pfd : fds) {
    // A pipe whose writer has gone may report POLLHUP alone; the read is still needed to find its
    // end.
    if (!(pfd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(pfd.fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // A failed read on the master closes nothing, since the end of the terminal's output is told
      // by the marker.
      if (pfd.fd != master_fd_) {
        // End of a pipe: stop watching it.
        std::lock_guard lock(mutex_);
        if (pfd.fd == stderr_fd_) ::close(stderr_fd_), stderr_fd_ = -1;
        if (pfd.fd == stdout_fd_) ::close(stdout_fd_), stdout_fd_ = -1;
      }
      continue;
    }
    got = true;
    if (pfd.fd == master_fd_) {
      std::string_view incoming(buffer, static_cast<size_t>(n));
      // From here on the text is collected first, because the marker may arrive split over two
      // reads. What stands before it goes to the emulator; the marker itself does not.
      if (!pending_.empty() || eof_marker_written_) {
        pending_.append(incoming);
        size_t at = pending_.find(eof_marker_);
        if (at != std::string::npos) {
          marker_seen_ = true;
          std::string before = pending_.substr(0, at);
          pending_.clear();
          if (!before.empty()) FeedTerminal(before.data(), before.size());
        } else if (pending_.size() > eof_marker_.size()) {
          // Keep only what could still be the start of the marker.
          size_t keep = eof_marker_.size();
          // With a marker of 16 bytes and 100 bytes pending, 84 are fed and the last 16 wait for
          // the next read.
          std::string head = pending_.substr(0, pending_.size() - keep);
          pending_.erase(0, pending_.size() - keep);
          FeedTerminal(head.data(), head.size());
        }
      } else {
        FeedTerminal(buffer, static_cast<size_t>(n));
      }
    } else {
      {
        std::lock_guard lock(mutex_);
        (pfd.fd == stderr_fd_ ? stderr_ : stdout_).append(buffer, static_cast<size_t>(n));
        ++version_;
      }
      changed_.notify_all();
    }
  }
  return got;
}

void PtySession::DrainAfterExit() {
  // The pty hands the child's last bytes to the master asynchronously; a marker
  // written behind them through the slave arrives after all of them.
  while (ReadAvailable(0)) {
  }
  // Set before the write, so that the next read already looks for the marker.
  eof_marker_written_ = true;
  ssize_t n = ::write(slave_fd_, eof_marker_.data(), eof_marker_.size());
  bool marker_sent = n == static_cast<ssize_t>(eof_marker_.size());
  // One limit of two seconds covers both the wait for the marker and the wait for the pipes to
  // end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  if (marker_sent) {
    while (!marker_seen_ && std::chrono::steady_clock::now() < deadline) ReadAvailable(20);
  } else {
    // Without a whole marker in the terminal, a silence of 200 ms has to serve as the end.
    while (ReadAvailable(200) && std::chrono::steady_clock::now() < deadline) {
    }
  }
  // The marker did not come, so the text held back for it is output after all.
  if (!pending_.empty() && !marker_seen_) FeedTerminal(pending_.data(), pending_.size()), pending_.clear();
  // The pipes end with the child (unless it left a descendant holding them).
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if ((stderr_fd_ < 0 && stdout_fd_ < 0) || std::chrono::steady_clock::now() >= deadline) break;
    }
    ReadAvailable(20);
  }
}

// A round checks for a stop, reads for up to 10 ms and asks without blocking whether the child has
// ended. After a successful start this is the one place that reaps pid_, so the exit status cannot
// be lost to another wait.
void PtySession::ReaderLoop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_ || ended_) return;
    }
    ReadAvailable(10);
    int wait_status = 0;
    pid_t reaped = ::waitpid(pid_, &wait_status, WNOHANG);
    if (reaped == pid_) {
      // Drained before ended_ is set: whoever waits for the end would otherwise look at a screen
      // that lacks the last bytes.
      DrainAfterExit();
      {
        std::lock_guard lock(mutex_);
        if (WIFEXITED(wait_status)) {
          status_.exited = true;
          status_.code = WEXITSTATUS(wait_status);
        } else if (WIFSIGNALED(wait_status)) {
          status_.signal = WTERMSIG(wait_status);
        }
        // Set under the same lock as status_, so a waiter that sees the end also sees how it came.
        ended_ = true;
        ++version_;
      }
      changed_.notify_all();
      return;
    }
  }
}

// Bytes written to the master arrive as typed keys and pass through the terminal's modes: 0x03
// raises SIGINT while ISIG is on. Throws when none is taken for the session's timeout.
void PtySession::Send(std::string_view bytes) {
  if (!WriteAll(master_fd_, bytes, options_.timeout)) throw std::runtime_error("pty session: the child reads no keys");
}

void PtySession::Signal(int signal_number) {
  std::lock_guard lock(mutex_);
  // Once the child has been reaped its number may belong to another process, so after ended_
  // nothing is sent.
  if (!ended_) ::kill(job_, signal_number);
}

bool PtySession::Stopped() const {
  // The job made its own group, so the group's number is also the process id of the program.
  const pid_t program = job_ < 0 ? -job_ : job_;
  std::ifstream stat("/proc/" + std::to_string(program) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself hold blanks or parentheses, so the last ')' is looked for
  // and the state letter stands two further on. In "4711 (dorv) T" they are at 10 and 12. A
  // process that has gone gives an empty line and false.
  size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'T';
}

void PtySession::Resize(int rows, int columns) {
  {
    std::lock_guard lock(mutex_);
    // The emulator gets the new size first. The ioctl below makes the kernel send SIGWINCH, and
    // the redraw that follows must meet a grid of that size.
    vterm_set_size(emulator_->vterm, rows, columns);
    options_.rows = rows;
    options_.columns = columns;
    ++version_;
  }
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ::ioctl(master_fd_, TIOCSWINSZ, &size);
}

bool PtySession::WaitUntil(const std::function<bool()>& condition) { return WaitUntil(condition, options_.timeout); }

bool PtySession::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  uint64_t seen = 0;
  for (;;) {
    bool ended;
    {
      std::unique_lock lock(mutex_);
      // Wakes on new output and at the latest after 50 ms, for conditions that depend on something
      // version_ does not count, such as Stopped.
      changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)),
                          [&] { return version_ != seen; });
      seen = version_;
      ended = ended_;
    }
    // Tested without the lock, since conditions call methods that take it. `ended` was read
    // before, so the condition gets one more look at the final screen before the wait is given up.
    if (condition()) return true;
    if (ended || std::chrono::steady_clock::now() >= deadline) return false;
  }
}

bool PtySession::WaitForText(std::string_view utf8) {
  return WaitUntil([&] {
    // Text counts only while the cursor shows, and it has to stand within one row.
    if (!CursorVisible()) return false;
    for (int row = 1; row <= rows(); ++row) {
      if (RowText(row).find(utf8) != std::string::npos) return true;
    }
    return false;
  });
}

ExitStatus PtySession::WaitForExit() { return WaitForExit(options_.timeout); }

ExitStatus PtySession::WaitForExit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return ended_; })) {
    // On a timeout the program is killed and the reader gets five seconds to reap it. The status
    // then says timed_out beside whatever end was recorded.
    if (job_ != pid_) ::kill(job_, SIGKILL);
    ::kill(pid_, SIGKILL);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return ended_; });
    status_.timed_out = true;
  }
  return status_;
}

bool PtySession::running() const {
  std::lock_guard lock(mutex_);
  return pid_ > 0 && !ended_;
}

int PtySession::rows() const {
  std::lock_guard lock(mutex_);
  return options_.rows;
}

int PtySession::columns() const {
  std::lock_guard lock(mutex_);
  return options_.columns;
}

// Rows and columns count from 1 here and from 0 in libvterm. A place outside the screen gives a
// blank.
ScreenCell PtySession::CellAt(int row, int column) const {
  std::lock_guard lock(mutex_);
  VTermScreenCell cell{};
  ScreenCell out;
  if (!vterm_screen_get_cell(emulator_->screen, VTermPos{row - 1, column - 1}, &cell)) {
    out.text = " ";
    return out;
  }
  // An empty cell becomes a blank, so later text keeps its column. The right half of a wide glyph
  // adds no text, and the glyph appears once.
  if (cell.chars[0] == 0) {
    out.text = " ";
  } else if (cell.chars[0] != static_cast<uint32_t>(-1)) {  // -1: right half of a wide glyph
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) platform::AppendUtf8(out.text, static_cast<char32_t>(cell.chars[i]));
  }
  out.foreground = ColourIndex(cell.fg, true);
  out.background = ColourIndex(cell.bg, false);
  out.bold = cell.attrs.bold;
  out.blink = cell.attrs.blink;
  out.reverse = cell.attrs.reverse;
  return out;
}

// Each cell is read under a lock of its own, so wait until the program has finished drawing before
// comparing a whole row.
std::string PtySession::RowText(int row) const {
  std::string line;
  for (int column = 1; column <= columns(); ++column) line += CellAt(row, column).text;
  return line;
}

std::string PtySession::Picture() const {
  std::string out;
  size_t kept = 0;
  for (int row = 1; row <= rows(); ++row) {
    std::string line = RowText(row);
    // For a row of blanks find_last_not_of gives npos, and npos + 1 is 0, so the whole line goes.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
    if (!line.empty()) kept = out.size();
  }
  // Cuts the empty rows at the bottom but keeps those between: rows "A", "", "B", "" give
  // "A\n\nB\n", and an empty screen gives "".
  out.resize(kept);
  return out;
}

int PtySession::CursorRow() const {
  std::lock_guard lock(mutex_);
  VTermPos position;
  // The position comes from libvterm's state layer and counts from 0, hence the 1 added here and
  // in CursorColumn.
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->vterm), &position);
  return position.row + 1;
}

int PtySession::CursorColumn() const {
  std::lock_guard lock(mutex_);
  VTermPos position;
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->vterm), &position);
  return position.col + 1;
}

bool PtySession::CursorVisible() const {
  std::lock_guard lock(mutex_);
  return emulator_->cursor_visible;
}

int PtySession::CursorShape() const {
  std::lock_guard lock(mutex_);
  return emulator_->cursor_shape;
}

int PtySession::bell_count() const {
  std::lock_guard lock(mutex_);
  return emulator_->bells;
}

bool PtySession::used_alternate_screen() const {
  std::lock_guard lock(mutex_);
  return emulator_->alternate_screen;
}

std::string PtySession::RawOutput() const {
  std::lock_guard lock(mutex_);
  return raw_;
}

std::string PtySession::StandardError() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

std::string PtySession::StandardOutput() const {
  // A file is read afresh at each call, in binary so that CR LF stays as written. Output sent to
  // the terminal or to /dev/null leaves stdout_ empty.
  if (options_.standard_output.kind == Redirect::Kind::kFile) {
    std::ifstream file(options_.standard_output.path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }
  std::lock_guard lock(mutex_);
  return stdout_;
}

void PtySession::WriteStandardInput(std::string_view bytes) {
  if (stdin_fd_ < 0) throw std::logic_error("pty session: standard input is not a pipe");
  if (!WriteAll(stdin_fd_, bytes, options_.timeout)) {
    throw std::runtime_error("pty session: the child does not read its standard input");
  }
}

void PtySession::CloseStandardInput() {
  // Closing this end gives the child end of file on its standard input; a later WriteStandardInput
  // throws.
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void PtySession::CloseStandardOutputReader() {
  // The reader thread owns the descriptor while it polls it; it closes it.
  std::unique_lock lock(mutex_);
  // Waits until the reader has closed the pipe, so that a write the child makes after this returns
  // finds no reader.
  close_stdout_requested_ = true;
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return stdout_fd_ < 0 || ended_; });
}

termios PtySession::TerminalModes() const {
  termios modes{};
  ::tcgetattr(slave_fd_, &modes);
  // Read through the test's own end of the terminal, so the modes can still be had after the
  // program has ended.
  return modes;
}

AttributeGrid::AttributeGrid(int rows, int columns, int attribute)
    : rows_(rows), columns_(columns), cells_(static_cast<size_t>(rows * columns), attribute) {}

// Takes the screen as it is now; cells without a PC attribute hold -1.
AttributeGrid::AttributeGrid(const PtySession& session) : AttributeGrid(session.rows(), session.columns(), -1) {
  for (int row = 1; row <= rows_; ++row) {
    for (int column = 1; column <= columns_; ++column) Paint(row, column, 1, session.CellAt(row, column).PcAttribute());
  }
}

// Cuts the run at the right edge: on 80 columns, column 79 with length 5 paints 79 and 80. The row
// and the starting column are not checked and must lie within the grid.
void AttributeGrid::Paint(int row, int column, int length, int attribute) {
  for (int c = column; c < column + length && c <= columns_; ++c) {
    cells_[static_cast<size_t>((row - 1) * columns_ + (c - 1))] = attribute;
  }
}

int AttributeGrid::At(int row, int column) const { return cells_[static_cast<size_t>((row - 1) * columns_ + (column - 1))]; }

// Joins neighbouring cells of one attribute, so a difference reads as text: "row 1: 1-23 1E, 24-80
// 07". A run of a single cell shows one number, and -1 shows as "--".
std::string AttributeGrid::Runs() const {
  std::string out;
  for (int row = 1; row <= rows_; ++row) {
    out += "row " + std::to_string(row) + ":";
    for (int start = 1; start <= columns_;) {
      int end = start;
      while (end < columns_ && At(row, end + 1) == At(row, start)) ++end;
      char attribute[16];
      if (At(row, start) < 0) {
        std::snprintf(attribute, sizeof attribute, "--");
      } else {
        std::snprintf(attribute, sizeof attribute, "%02X", At(row, start));
      }
      out += start == 1 ? " " : ", ";
      out += std::to_string(start);
      if (end > start) out += "-" + std::to_string(end);
      out += std::string(" ") + attribute;
      start = end + 1;
    }
    out += '\n';
  }
  return out;
}

std::string AttributeRuns(const PtySession& session) { return AttributeGrid(session).Runs(); }

namespace {

// Calls `visit` with the parameters of every CSI sequence that ends in `final`
// and has no private marker.
template <typename Visit>
void ForEachCsi(std::string_view raw, char final, std::string_view leader, Visit visit) {
  for (size_t at = raw.find("\x1b["); at != std::string_view::npos; at = raw.find("\x1b[", at + 1)) {
    size_t i = at + 2;
    while (i < raw.size() && raw[i] >= 0x20 && raw[i] <= 0x3F) ++i;
    // Sequences with another final byte, or cut off by the end of the text, are passed over.
    if (i >= raw.size() || raw[i] != final) continue;
    std::string_view parameters = raw.substr(at + 2, i - at - 2);
    if (parameters.substr(0, leader.size()) != leader) continue;
    parameters.remove_prefix(leader.size());
    // With an empty leader this drops forms such as "?25", whose first character is neither a
    // digit nor a separator.
    if (!parameters.empty() && (parameters[0] < '0' || parameters[0] > ';')) continue;  // another private form
    std::vector<int> numbers;
    size_t from = 0;
    for (;;) {
      size_t to = parameters.find_first_of(";:", from);
      std::string_view number = parameters.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
      // An omitted number counts as 0: "1;;31" gives 1, 0, 31, and an empty list gives a single 0.
      numbers.push_back(number.empty() ? 0 : std::atoi(std::string(number).c_str()));
      if (to == std::string_view::npos) break;
      from = to + 1;
    }
    visit(numbers);
  }
}

}  // namespace

bool SendsColour(std::string_view raw) {
  bool colour = false;
  ForEachCsi(raw, 'm', "", [&](const std::vector<int>& numbers) {
    for (int n : numbers) {
      // Covers the normal and the bright colours as well as 39 and 49, the returns to the default
      // colours.
      if ((n >= 30 && n <= 49) || (n >= 90 && n <= 107)) colour = true;
    }
  });
  return colour;
}

bool SwitchesAlternateScreen(std::string_view raw) {
  bool switches = false;
  ForEachCsi(raw, 'h', "?", [&](const std::vector<int>& numbers) {
    for (int n : numbers) {
      // The three private modes with which xterm switches to the alternate screen.
      if (n == 47 || n == 1047 || n == 1049) switches = true;
    }
  });
  return switches;
}

// Gives "" for equal modes, otherwise the flags that differ by field, as in "lflag ICANON ECHO;
// VMIN/VTIME". Of the control characters only those two are compared.
std::string ModeDifferences(const termios& expected, const termios& actual) {
  struct Flag {
    const char* name;
    tcflag_t bit;
  };
  static const Flag kInput[] = {{"IGNBRK", IGNBRK}, {"BRKINT", BRKINT}, {"PARMRK", PARMRK}, {"ISTRIP", ISTRIP},
                                {"INLCR", INLCR},   {"IGNCR", IGNCR},   {"ICRNL", ICRNL},   {"IXON", IXON},
                                {"IXOFF", IXOFF},   {"IUTF8", IUTF8}};
  static const Flag kOutput[] = {{"OPOST", OPOST}, {"ONLCR", ONLCR}};
  static const Flag kControl[] = {{"CSIZE", CSIZE}, {"PARENB", PARENB}, {"CREAD", CREAD}};
  static const Flag kLocal[] = {{"ISIG", ISIG},     {"ICANON", ICANON}, {"ECHO", ECHO},   {"ECHOE", ECHOE},
                                {"ECHOK", ECHOK},   {"ECHONL", ECHONL}, {"IEXTEN", IEXTEN}, {"TOSTOP", TOSTOP}};
  std::string out;
  auto compare = [&](const char* field, tcflag_t a, tcflag_t b, const auto& flags) {
    std::string names;
    for (const Flag& flag : flags) {
      // Compared under the mask because CSIZE is a field of several bits, not a single flag.
      if ((a & flag.bit) != (b & flag.bit)) names += std::string(" ") + flag.name;
    }
    // A difference in bits outside the table is still reported, unless a named flag of the same
    // field already tells of one.
    if ((a ^ b) && names.empty()) names = " (other bits)";
    if (!names.empty()) out += (out.empty() ? "" : "; ") + std::string(field) + names;
  };
  compare("iflag", expected.c_iflag, actual.c_iflag, kInput);
  compare("oflag", expected.c_oflag, actual.c_oflag, kOutput);
  compare("cflag", expected.c_cflag, actual.c_cflag, kControl);
  compare("lflag", expected.c_lflag, actual.c_lflag, kLocal);
  if (expected.c_cc[VMIN] != actual.c_cc[VMIN] || expected.c_cc[VTIME] != actual.c_cc[VTIME]) {
    out += (out.empty() ? "" : "; ") + std::string("VMIN/VTIME");
  }
  return out;
}

// Walks through the output sequence by sequence and describes the first byte that is neither text,
// nor allowed, nor part of a well-formed escape sequence. An empty result means there was none.
std::string StrayControls(std::string_view raw, std::string_view allowed) {
  auto report = [&](size_t at, const char* what) {
    char code[8];
    std::snprintf(code, sizeof code, "%02X", static_cast<unsigned char>(raw[at]));
    // Shows up to 16 bytes before the place and 16 from it on: offset 100 gives bytes 84 to 115.
    size_t from = at < 16 ? 0 : at - 16;
    std::string context;
    for (char c : raw.substr(from, 32)) {
      unsigned char b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
        context += escaped;
      } else {
        context += c;
      }
    }
    return std::string(what) + " " + code + " at offset " + std::to_string(at) + " in \"" + context + "\"";
  };
  size_t i = 0;
  while (i < raw.size()) {
    unsigned char b = static_cast<unsigned char>(raw[i]);
    // Tested first, so an allowed control such as CR or LF is not reported further down.
    if (allowed.find(raw[i]) != std::string_view::npos) {
      ++i;
    } else if (b == 0x1B) {
      size_t start = i++;
      if (i >= raw.size()) return report(start, "unfinished escape");
      char kind = raw[i++];
      if (kind == '[') {  // CSI: parameters and intermediates, then a final byte
        while (i < raw.size() && raw[i] >= 0x20 && raw[i] <= 0x3F) ++i;
        if (i >= raw.size() || raw[i] < 0x40 || raw[i] > 0x7E) return report(start, "malformed CSI");
        ++i;
      } else if (kind == ']') {  // OSC: up to BEL or ST
        while (i < raw.size() && raw[i] != '\a' && !(raw[i] == 0x1B && i + 1 < raw.size() && raw[i + 1] == '\\')) ++i;
        if (i >= raw.size()) return report(start, "unfinished OSC");
        // BEL is one byte, while the string terminator is two, ESC and a backslash.
        i += raw[i] == '\a' ? 1 : 2;
      } else {
        while (kind >= 0x20 && kind <= 0x2F && i < raw.size()) kind = raw[i++];
        // Intermediate bytes have been passed by now: for ESC ( B the kind is 'B'. Text that ends
        // among them leaves the kind below 0x30 and is reported.
        if (kind < 0x30 || kind > 0x7E) return report(start, "malformed escape");
      }
    } else if (b < 0x20 || b == 0x7F) {
      return report(i, "control byte");
    } else if (b >= 0x80) {
      // Length 0 marks bytes that cannot start a character: continuation bytes, C0 and C1, and F5
      // upwards.
      size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
      if (length == 0 || i + length > raw.size()) return report(i, "invalid UTF-8");
      // Keeps the payload bits of the first byte. E2 99 AA starts with 2, becomes 0x99 with the
      // second byte and 0x266A with the third.
      uint32_t code = b & (0xFF >> (length + 1));
      for (size_t k = 1; k < length; ++k) {
        unsigned char next = static_cast<unsigned char>(raw[i + k]);
        if ((next & 0xC0) != 0x80) return report(i, "invalid UTF-8");
        code = code << 6 | (next & 0x3F);
      }
      // C2 9B decodes to 0x9B, which a terminal may take as the start of a control sequence
      // although both bytes are valid UTF-8.
      if (code >= 0x80 && code <= 0x9F) return report(i, "UTF-8 C1 control");
      i += length;
    } else {
      ++i;
    }
  }
  return {};
}

}  // namespace dorv::e2e
