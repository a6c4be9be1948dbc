// The reliability campaign: the real dorv attacked the ways a machine and its
// users attack it (kills at any moment, end signals, a full disk, locks held by
// others, damaged catalogues, runs side by side, hostile bytes and folders, long
// runs), each attack checked afterwards against what must hold.
//
//   stress_driver <attack> [--count N] [--dir DIRECTORY] [--dorv PROGRAM]
//
// Attacks: kills, signals, faults, concurrent, screen, folders, catalogues, long.
// Each prints "<what>: <N> tried, <M> survived" and a line for every failure, and
// exits 1 when one failed. scripts/stress.sh runs them all.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/synthetic_catalogue.h"
#include "platform/code_page_437.h"
#include "tests/e2e/pty_session.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_program.h"
#include "tests/support/stored_rows.h"
#include "tests/support/temp_directory.h"

namespace dorv::stress {
namespace {

using Clock = std::chrono::steady_clock;
using e2e::ExitStatus;
using e2e::PtyOptions;
using e2e::PtySession;
using e2e::Redirect;
using testing::FatImage;
using testing::StoredRow;
using testing::StoredRows;

namespace fs = std::filesystem;

// What one attack tried and what survived it.
class Tally {
 public:
  explicit Tally(std::string what) : what_(std::move(what)) {}
  // One attempt; a non-empty failure says what went wrong.
  void Add(const std::string& failure) {
    ++tried_;
    if (failure.empty()) {
      ++survived_;
    } else {
      failures_.push_back(failure);
      std::printf("  failed (%d): %s\n", tried_, failure.c_str());
      std::fflush(stdout);
    }
  }
  // A step the attack needs before it tries anything; false when it failed,
  // which counts as one failed try.
  bool SetUp(const std::string& failure) {
    if (!failure.empty()) Add("setting up: " + failure);
    return failure.empty();
  }
  int Report() const {
    std::printf("%s: %d tried, %d survived\n", what_.c_str(), tried_, survived_);
    std::fflush(stdout);
    return failures_.empty() ? 0 : 1;
  }

 private:
  std::string what_;
  int tried_ = 0, survived_ = 0;
  std::vector<std::string> failures_;
};

struct Options {
  std::string attack;
  int count = 0;  // 0: the attack's own
  std::string dir;
};

// The program attacked: this build's, unless --dorv names another.
std::string& DorvProgram() {
  static std::string program = DORV_EXECUTABLE;
  return program;
}

std::mt19937& Random() {
  static std::mt19937 random(static_cast<uint32_t>(::getpid()) ^ static_cast<uint32_t>(::time(nullptr)));
  return random;
}

int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(Random()); }

std::string Describe(const ExitStatus& status) {
  if (status.timed_out) return "did not end in time";
  if (status.exited) return "exit " + std::to_string(status.code);
  return "ended by signal " + std::to_string(status.signal);
}

// A sanitizer's report, or a crash's, in what a run wrote to its standard error.
bool Crashed(const ExitStatus& status, const std::string& errors) {
  if (status.timed_out || !status.exited) return true;
  return errors.find("Sanitizer") != std::string::npos || errors.find("runtime error") != std::string::npos;
}

// The files of a disk for the kill and concurrency attacks: `files` files in the
// root (the directory a disk's rows come from), a few folders, a description
// file for some of them.
void FillTree(const std::string& root, int files, const std::string& prefix) {
  fs::create_directories(root);
  std::ofstream descriptions(root + "/DESCRIPT.ION", std::ios::binary);
  for (int d = 0; d < 5; ++d) fs::create_directories(root + "/" + prefix + "DIR" + std::to_string(d));
  for (int f = 0; f < files; ++f) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%04d.TXT", prefix.c_str(), f);
    std::ofstream(root + "/" + name, std::ios::binary) << std::string(static_cast<size_t>(f % 97), 'x');
    if (f % 3 == 0) descriptions << name << " File number " << f << ", described\r\n";
  }
}

// A FAT32 image of about `entries` entries under `label`.
std::string MakeDisk(const testing::TempDirectory& dir, const std::string& name, const std::string& label,
                     int files, const std::string& prefix) {
  const std::string tree = dir.File(name + ".tree");
  FillTree(tree, files, prefix);
  FatImage image(dir, name, 40 * 1024, {"-F", "32", "-s", "1"});
  image.Label(label);
  std::vector<std::string> arguments = {"-s", "-m"};
  for (const auto& entry : fs::directory_iterator(tree)) arguments.push_back(entry.path().string());
  arguments.push_back("::/");
  image.Mtools("mcopy", arguments);
  fs::remove_all(tree);
  return image.path();
}

// A run of dorv over DORV_HOME and drive A, with no terminal: the label field
// takes the Enter read from standard input (a second one replaces the other
// image's rows under the same label), and /n keeps it from pausing.
PtyOptions Cataloguing(const std::string& home, const std::string& drive_a, const std::string& enter_file) {
  PtyOptions options = e2e::ProgramIn(DorvProgram(), home, {"/n"});
  options.environment["DORV_DRIVE_A"] = drive_a;
  options.controlling_terminal = false;
  options.standard_input = Redirect::File(enter_file);
  options.timeout = std::chrono::milliseconds(60000);
  return options;
}

std::string EnterFile(const std::string& dir) {
  const std::string path = dir + "/enter.txt";
  if (!fs::exists(path)) std::ofstream(path) << "\r\r";
  return path;
}

std::string Catalogue(const std::string& home) { return home + "/dorv-db2.mdb"; }

// A catalogue of `rows` rows of other disks, as the benchmarks make them.
void MakeCatalogue(const std::string& home, int64_t rows) {
  fs::create_directories(home);
  bench::SyntheticCatalogue rows_of(7);
  bench::WriteCatalogue(Catalogue(home), rows, rows_of);
}

// Runs a cataloguing to its end; the failure, if any.
std::string CatalogueOnce(const std::string& home, const std::string& drive_a, double* ms = nullptr) {
  auto start = Clock::now();
  PtySession dorv(Cataloguing(home, drive_a, EnterFile(home)));
  ExitStatus status = dorv.WaitForExit();
  if (ms) *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!status.exited || status.code != 0) return "cataloguing " + drive_a + ": " + Describe(status) + " " + dorv.StandardError();
  return "";
}

std::vector<StoredRow> DiskRows(const std::string& home, const std::string& label) {
  return StoredRows(Catalogue(home), "CAST(CDISKLABEL AS TEXT) = '" + label + std::string(11 - label.size(), ' ') + "'");
}

int64_t RowCount(const std::string& home) {
  sqlite3* db = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(Catalogue(home).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM CatTable2", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

// The names the image's own tools list, each as the catalogue stores it
// ("NAME    .EXT"), with the label row and the free-space row left out.
std::multiset<std::string> ImageNames(const std::string& image) {
  std::multiset<std::string> names;
  testing::ProgramResult listing = testing::RunTool({"mdir", "-a", "-i", image, "::"});
  std::istringstream lines(listing.output);
  std::string line;
  while (std::getline(lines, line)) {
    // "NAME     EXT      size date time" lines: the short name in 8 + 1 + 3 columns.
    if (line.size() < 13 || line[0] == ' ' || line.starts_with("Directory")) {
      continue;
    }
    std::string base = line.substr(0, 8), extension = line.substr(9, 3);
    // The description file is the disk's own, not one of its rows.
    if (base == ".       " || base == "..      " || (base == "DESCRIPT" && extension == "ION")) continue;
    names.insert(base + "." + extension);
  }
  return names;
}

std::multiset<std::string> RowNames(const std::vector<StoredRow>& rows) {
  std::multiset<std::string> names;
  for (const StoredRow& row : rows) {
    if (row.flag1 == "F") continue;
    names.insert(row.name);
  }
  return names;
}

// The disk before and after a change, catalogued to the end: the two row sets a
// killed run may leave.
struct KillSetup {
  std::string home, old_image, new_image;
  std::vector<StoredRow> old_rows, new_rows;
  double run_ms = 0;
  int64_t other_rows = 0;
};

std::string PrepareKills(const testing::TempDirectory& dir, KillSetup& setup, int64_t other_rows) {
  setup.home = dir.File("home");
  setup.other_rows = other_rows;
  MakeCatalogue(setup.home, other_rows);
  setup.old_image = MakeDisk(dir, "old.img", "STRESS", 3000, "F");
  setup.new_image = MakeDisk(dir, "new.img", "STRESS", 2900, "G");
  for (int i = 0; i < 2; ++i) {
    double ms = 0;
    for (const std::string* image : {&setup.new_image, &setup.old_image}) {
      std::string failure = CatalogueOnce(setup.home, *image, &ms);
      if (!failure.empty()) return failure;
      setup.run_ms = std::max(setup.run_ms, ms);
      (image == &setup.new_image ? setup.new_rows : setup.old_rows) = DiskRows(setup.home, "STRESS");
    }
  }
  for (const auto& [rows, image] : {std::pair{&setup.old_rows, &setup.old_image}, std::pair{&setup.new_rows, &setup.new_image}}) {
    const std::multiset<std::string> stored = RowNames(*rows), listed = ImageNames(*image);
    if (stored != listed) {
      std::vector<std::string> only_stored, only_listed;
      std::set_difference(stored.begin(), stored.end(), listed.begin(), listed.end(), std::back_inserter(only_stored));
      std::set_difference(listed.begin(), listed.end(), stored.begin(), stored.end(), std::back_inserter(only_listed));
      return *image + ": " + std::to_string(stored.size()) + " rows against " + std::to_string(listed.size()) +
             " listed; first only stored: \"" + (only_stored.empty() ? "" : only_stored[0]) + "\", first only listed: \"" +
             (only_listed.empty() ? "" : only_listed[0]) + "\"";
    }
  }
  if (setup.old_rows.size() < 3000) return "the disk has only " + std::to_string(setup.old_rows.size()) + " rows";
  return "";
}

// After a run that may have been cut short: the file sound, the other disks
// whole, the disk's rows one whole set. Which set it holds goes to holds_new.
std::string CheckAfterKill(const KillSetup& setup, bool& holds_new) {
  std::string integrity = testing::IntegrityCheck(Catalogue(setup.home));
  if (integrity != "ok") return "integrity_check: " + integrity;
  std::vector<StoredRow> rows = DiskRows(setup.home, "STRESS");
  std::sort(rows.begin(), rows.end());
  std::vector<StoredRow> old_rows = setup.old_rows, new_rows = setup.new_rows;
  std::sort(old_rows.begin(), old_rows.end());
  std::sort(new_rows.begin(), new_rows.end());
  if (rows == old_rows) {
    holds_new = false;
  } else if (rows == new_rows) {
    holds_new = true;
  } else {
    return "the disk holds " + std::to_string(rows.size()) + " rows, neither set (" +
           std::to_string(old_rows.size()) + " or " + std::to_string(new_rows.size()) + ")";
  }
  const int64_t count = RowCount(setup.home);
  if (count != setup.other_rows + static_cast<int64_t>(rows.size())) {
    return "the catalogue holds " + std::to_string(count) + " rows";
  }
  return "";
}

int Kills(const Options& options) {
  testing::TempDirectory dir;
  KillSetup setup;
  Tally tally("kills (SIGKILL during cataloguing)");
  if (!tally.SetUp(PrepareKills(dir, setup, 100000))) return tally.Report();
  std::printf("  a whole run: %.0f ms, %zu rows then %zu\n", setup.run_ms, setup.old_rows.size(),
              setup.new_rows.size());
  bool holds_new = false;
  int kept_old = 0, took_new = 0;
  const int count = options.count ? options.count : 200;
  for (int i = 0; i < count; ++i) {
    // The image that differs from what the catalogue holds, killed anywhere from
    // its start to its end.
    const std::string& image = holds_new ? setup.old_image : setup.new_image;
    const auto delay = std::chrono::microseconds(Uniform(0, static_cast<int>(setup.run_ms * 1000)));
    {
      PtySession dorv(Cataloguing(setup.home, image, EnterFile(setup.home)));
      std::this_thread::sleep_for(delay);
      dorv.Signal(SIGKILL);
      ExitStatus status = dorv.WaitForExit();
      if (status.timed_out || (status.exited && status.code != 0)) {
        tally.Add("run " + Describe(status) + ": " + dorv.StandardError());
        continue;
      }
    }
    const bool held_new = holds_new;
    tally.Add(CheckAfterKill(setup, holds_new));
    ++(held_new == holds_new ? kept_old : took_new);
  }
  std::printf("  %d kills left the rows as they were, %d after the new rows were in\n", kept_old, took_new);
  return tally.Report();
}

// Signals from outside to a cataloguing run in a terminal: SIGTERM and SIGHUP end
// it with 128 + the signal, the others as the signal itself does, a stop leaves it
// stopped until SIGCONT (then SIGTERM ends it); each run may have ended already.
// Afterwards the terminal is as it was found and the disk's rows are one whole set.
int Signals(const Options& options) {
  testing::TempDirectory dir;
  KillSetup setup;
  Tally tally("signals (SIGTERM, SIGUSR1, SIGTSTP, SIGSEGV, SIGHUP, SIGABRT, SIGALRM, SIGXCPU during cataloguing)");
  if (!tally.SetUp(PrepareKills(dir, setup, 20000))) return tally.Report();
  constexpr int kSignals[] = {SIGTERM, SIGUSR1, SIGTSTP, SIGSEGV, SIGHUP, SIGABRT, SIGALRM, SIGXCPU};
  bool holds_new = false;
  const int count = options.count ? options.count : 40;
  int ended = 0, finished = 0;
  for (int i = 0; i < count; ++i) {
    const int signal_number = kSignals[i % std::size(kSignals)];
    const bool stop = signal_number == SIGTSTP;
    const std::string& image = holds_new ? setup.old_image : setup.new_image;
    PtyOptions run = e2e::ProgramIn(DorvProgram(), setup.home, {"/n"});
    run.environment["DORV_DRIVE_A"] = image;
    run.timeout = std::chrono::milliseconds(60000);
    run.shell_job = stop;
    std::string problem;
    {
      PtySession dorv(run);
      if (!dorv.WaitForText("Volume ID of Disk in Drive A: is:")) {
        tally.Add("no label field: " + dorv.Picture());
        continue;
      }
      dorv.Send("\r\r");  // the second Enter replaces the other image's rows
      std::this_thread::sleep_for(std::chrono::microseconds(Uniform(0, static_cast<int>(setup.run_ms * 1000))));
      dorv.Signal(signal_number);
      auto restored = [&] {
        const termios now = dorv.TerminalModes(), before = dorv.InitialModes();
        return now.c_lflag == before.c_lflag && now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag;
      };
      if (stop && dorv.WaitUntil([&] { return dorv.Stopped() || !dorv.running(); }) && dorv.Stopped()) {
        if (!restored()) problem = "stopped with the terminal's modes not restored";
        dorv.Signal(SIGCONT);
        dorv.Signal(SIGTERM);
      }
      ExitStatus status = dorv.WaitForExit();
      const bool exits = signal_number == SIGTERM || signal_number == SIGHUP || stop;
      const int code = 128 + (stop ? SIGTERM : signal_number);
      const bool as_expected =
          exits ? status.exited && (status.code == code || status.code == 0)
                : (status.exited && status.code == 0) || (!status.exited && status.signal == signal_number);
      if (problem.empty() && !as_expected) problem = "signal " + std::to_string(signal_number) + ": " + Describe(status);
      ++(status.exited && status.code == 0 ? finished : ended);
      if (problem.empty() && !restored()) problem = "the terminal's modes were not restored";
      if (problem.empty() && !dorv.CursorVisible()) problem = "the cursor was left hidden";
      if (problem.empty() && dorv.StandardError().find("Sanitizer") != std::string::npos) {
        problem = "a report for a signal sent by kill: " + dorv.StandardError();
      }
    }
    if (problem.empty()) problem = CheckAfterKill(setup, holds_new);
    tally.Add(problem);
  }
  std::printf("  %d runs ended by the signal, %d had finished before it\n", ended, finished);
  return tally.Report();
}


// One run of dorv to its end, with no terminal: arguments, standard output to a
// file, standard input from a file (or empty), a program in front (prlimit,
// setpriv) when given.
struct Outcome {
  ExitStatus status;
  std::string errors, output;
};

Outcome RunDorv(const std::string& home, std::vector<std::string> arguments, const std::string& drive_a = "",
                const std::vector<std::string>& wrapper = {}, const std::string& output_file = "") {
  PtyOptions options = e2e::ProgramIn(DorvProgram(), home, std::move(arguments));
  if (!wrapper.empty()) {
    std::vector<std::string> words = wrapper;
    words.push_back(DorvProgram());
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    options.executable = testing::LocateProgram(words[0]);
    options.arguments.assign(words.begin() + 1, words.end());
  }
  if (!drive_a.empty()) options.environment["DORV_DRIVE_A"] = drive_a;
  options.controlling_terminal = false;
  options.standard_input = Redirect::File(EnterFile(home));
  const std::string output = output_file.empty() ? home + "/out.txt" : output_file;
  options.standard_output = Redirect::File(output);
  options.timeout = std::chrono::milliseconds(60000);
  PtySession dorv(options);
  Outcome outcome;
  outcome.status = dorv.WaitForExit();
  outcome.errors = dorv.StandardError();
  outcome.output = testing::ReadWholeFile(output);
  return outcome;
}

// A failure the program reported itself: exit 1 and one "dorv: " line.
std::string Reported(const Outcome& outcome) {
  if (Crashed(outcome.status, outcome.errors)) return Describe(outcome.status) + ": " + outcome.errors;
  if (!outcome.status.exited || outcome.status.code != 1) return "expected a report, got " + Describe(outcome.status);
  if (!outcome.errors.starts_with("dorv: ") || std::count(outcome.errors.begin(), outcome.errors.end(), '\n') != 1) {
    return "not one clear report: \"" + outcome.errors + "\"";
  }
  return "";
}

std::string Succeeded(const Outcome& outcome) {
  if (outcome.status.exited && outcome.status.code == 0 && outcome.errors.empty()) return "";
  return Describe(outcome.status) + ": " + outcome.errors;
}

// Either: a run that ended well, or one that reported its failure.
std::string EndedCleanly(const Outcome& outcome) {
  if (Crashed(outcome.status, outcome.errors)) return Describe(outcome.status) + ": " + outcome.errors;
  return Succeeded(outcome).empty() ? "" : Reported(outcome);
}

// Holds the catalogue's write lock from another connection (another process's
// lock, to dorv) for the given time.
class LockHolder {
 public:
  LockHolder(const std::string& database, std::chrono::milliseconds hold) {
    if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot lock " + database);
    }
    thread_ = std::thread([this, hold] {
      std::this_thread::sleep_for(hold);
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    });
  }
  ~LockHolder() {
    thread_.join();
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
  std::thread thread_;
};

std::string SameRows(const std::vector<StoredRow>& rows, const std::vector<StoredRow>& expected, const char* what) {
  if (rows == expected) return "";
  return std::string(what) + ": " + std::to_string(rows.size()) + " rows, not the " + std::to_string(expected.size()) +
         " expected";
}

// The b-tree pages of a file (their page numbers) and its page size.
std::vector<uint32_t> BtreePages(const std::string& path, uint32_t& page_size) {
  std::vector<uint8_t> bytes = testing::ReadBytes(path);
  page_size = bytes.size() >= 18 ? (bytes[16] << 8 | bytes[17]) : 4096;
  if (page_size == 1) page_size = 65536;
  std::vector<uint32_t> pages;
  for (uint32_t page = 2; static_cast<uint64_t>(page) * page_size <= bytes.size(); ++page) {
    uint8_t type = bytes[static_cast<size_t>(page - 1) * page_size];
    if (type == 0x02 || type == 0x05 || type == 0x0A || type == 0x0D) pages.push_back(page);
  }
  return pages;
}

int Faults(const Options& options) {
  testing::TempDirectory dir;
  KillSetup setup;
  Tally tally("store faults (full disk, read-only, locked, not a database, damaged)");
  if (!tally.SetUp(PrepareKills(dir, setup, 20000))) return tally.Report();
  const std::string good = dir.File("good.mdb");
  fs::copy_file(Catalogue(setup.home), good);
  // The catalogue as it was set up, holding the old disk's rows.
  auto restore = [&] {
    fs::remove(Catalogue(setup.home) + "-journal");
    fs::copy_file(good, Catalogue(setup.home), fs::copy_options::overwrite_existing);
    fs::permissions(Catalogue(setup.home), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::others_read);
  };
  auto old_kept = [&] { return SameRows(DiskRows(setup.home, "STRESS"), setup.old_rows, "the disk"); };
  auto sound = [&]() -> std::string {
    std::string integrity = testing::IntegrityCheck(Catalogue(setup.home));
    return integrity == "ok" ? "" : "integrity_check: " + integrity;
  };
  auto all = [](std::initializer_list<std::string> checks) {
    for (const std::string& check : checks) {
      if (!check.empty()) return check;
    }
    return std::string();
  };
  restore();
  const Outcome listed = RunDorv(setup.home, {".", "/n"});
  if (!Succeeded(listed).empty()) tally.Add("the plain search: " + Succeeded(listed));
  auto listing_intact = [&](const Outcome& outcome) -> std::string {
    if (!Succeeded(outcome).empty()) return Succeeded(outcome);
    return outcome.output == listed.output ? "" : "the listing differs";
  };

  // A file size limit: the catalogue cannot grow, standard output stops short.
  // Writes past the limit fail: below the catalogue's size, and below the journal's.
  for (uintmax_t limit : {fs::file_size(good) / 2, uintmax_t{65536}}) {
    restore();
    tally.Add(all({Reported(RunDorv(setup.home, {}, setup.new_image, {"prlimit", "--fsize=" + std::to_string(limit), "--"})),
                   sound(), old_kept()}));
  }
  tally.Add(Reported(RunDorv(setup.home, {".", "/n"}, "", {"prlimit", "--fsize=65536", "--"})));

  // A small file system that fills up: when this process may mount one.
  const std::string small = dir.File("small");
  fs::create_directories(small);
  const std::string size = "size=" + std::to_string(fs::file_size(good) / 1024 + 256) + "k";
  if (testing::RunTool({"mount", "-t", "tmpfs", "-o", size, "tmpfs", small}).status == 0) {
    const std::string home = small + "/home";
    fs::create_directories(home);
    fs::copy_file(good, Catalogue(home));
    Outcome full = RunDorv(home, {}, setup.new_image);
    tally.Add(all({Reported(full), testing::IntegrityCheck(Catalogue(home)) == "ok" ? "" : "integrity after ENOSPC",
                   SameRows(DiskRows(home, "STRESS"), setup.old_rows, "the disk on the full file system")}));
    // The search's own output has no room either.
    std::ofstream(small + "/filler", std::ios::binary) << std::string(300 * 1024, 'x');
    tally.Add(Reported(RunDorv(home, {".", "/n"}, "", {}, small + "/out.txt")));
    testing::RunTool({"umount", small});
  } else {
    std::printf("  (no tmpfs: this process may not mount one)\n");
  }

  // A catalogue that may not be written: for root, through a user who may only
  // read it.
  restore();
  std::vector<std::string> reader;
  if (::geteuid() == 0) {
    reader = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    fs::permissions(setup.home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    for (fs::path up = fs::path(setup.home).parent_path(); up != up.root_path(); up = up.parent_path()) {
      fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
    }
    fs::permissions(Catalogue(setup.home), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::others_read);
  } else {
    fs::permissions(Catalogue(setup.home), fs::perms::owner_read);
    fs::permissions(setup.home, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const std::string out_elsewhere = dir.File("readonly-out.txt");
  std::ofstream(out_elsewhere).flush();
  fs::permissions(out_elsewhere, fs::perms::all);
  tally.Add(all({Reported(RunDorv(setup.home, {}, setup.new_image, reader, out_elsewhere)), old_kept()}));
  tally.Add(listing_intact(RunDorv(setup.home, {".", "/n"}, "", reader, out_elsewhere)));
  fs::permissions(setup.home, fs::perms::owner_all);

  // Locked by another process: a short lock is waited out, a long one reported.
  for (int seconds : {3, 10}) {
    restore();
    Outcome catalogued;
    {
      LockHolder lock(Catalogue(setup.home), std::chrono::seconds(seconds));
      catalogued = RunDorv(setup.home, {}, setup.new_image);
    }
    if (seconds == 3) {
      tally.Add(all({Succeeded(catalogued), sound(),
                     SameRows(DiskRows(setup.home, "STRESS"), setup.new_rows, "the disk after the wait")}));
    } else {
      tally.Add(all({Reported(catalogued), sound(), old_kept()}));
    }
    restore();
    Outcome searched;
    {
      LockHolder lock(Catalogue(setup.home), std::chrono::seconds(seconds));
      searched = RunDorv(setup.home, {".", "/n"});
    }
    tally.Add(seconds == 3 ? listing_intact(searched) : Reported(searched));
  }

  // Not a database at all: reported, and the file left as it was.
  const std::string text = std::string(2000, 'x') + "\nnot a catalogue\n";
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{}, {".", "/n"}, {"/free", "/n"}}) {
    testing::WriteWholeFile(Catalogue(setup.home), text);
    Outcome outcome = RunDorv(setup.home, arguments, setup.new_image);
    tally.Add(all({Reported(outcome),
                   testing::ReadWholeFile(Catalogue(setup.home)) == text ? "" : "the file was changed"}));
  }

  // Damage SQLite sees: the header, a b-tree page's type, its cell pointers.
  uint32_t page_size = 4096;
  const std::vector<uint32_t> pages = BtreePages(good, page_size);
  struct Harm {
    std::string what;
    uint64_t offset;
    std::vector<uint8_t> bytes;
  };
  std::vector<Harm> harms = {{"the header's magic", 0, {'X'}}, {"the header's page size", 16, {0x01, 0x23}}};
  const int damaged_pages = options.count ? options.count : 12;
  for (int i = 0; i < damaged_pages && !pages.empty(); ++i) {
    const uint32_t page = pages[static_cast<size_t>(Uniform(0, static_cast<int>(pages.size()) - 1))];
    const uint64_t at = static_cast<uint64_t>(page - 1) * page_size;
    if (i % 2 == 0) {
      harms.push_back({"page " + std::to_string(page) + "'s type", at, {0x07}});
    } else {
      const uint64_t header = (testing::ReadBytes(good, at + 1)[at] & 0x08) ? 8 : 12;
      harms.push_back({"page " + std::to_string(page) + "'s cell pointers", at + header,
                       {0xFF, 0xF0, 0x00, 0x03, 0xFF, 0xFF}});
    }
  }
  int kept_files = 0;
  for (const Harm& harm : harms) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {".", "/n"}, {"readme", "/n"}, {"/free", "/n"}}) {
      restore();
      testing::PatchBytes(Catalogue(setup.home), harm.offset, harm.bytes);
      const std::string damaged = dir.File("damaged.mdb");
      fs::copy_file(Catalogue(setup.home), damaged, fs::copy_options::overwrite_existing);
      std::string problem = EndedCleanly(RunDorv(setup.home, arguments, setup.new_image));
      if (!problem.empty()) {
        // Kept beside the logs, to run again by hand.
        const std::string kept = (fs::path(options.dir.empty() ? "/tmp" : options.dir) /
                                  ("damaged-" + std::to_string(++kept_files) + ".mdb")).string();
        fs::copy_file(damaged, kept, fs::copy_options::overwrite_existing);
        problem = harm.what + ", dorv " + (arguments.empty() ? "" : arguments[0]) + ": " + problem + " (kept as " + kept + ")";
      }
      tally.Add(problem);
    }
  }
  return tally.Report();
}

// Runs side by side: two cataloguings of different disks, a search paused at a
// page prompt while a third catalogues, searches while disks are replaced.
int Concurrent(const Options& options) {
  testing::TempDirectory dir;
  KillSetup setup;
  Tally tally("concurrent runs (two cataloguings, a paused search, searches while replacing)");
  if (!tally.SetUp(PrepareKills(dir, setup, 20000))) return tally.Report();
  const std::string other = MakeDisk(dir, "other.img", "OTHER", 1000, "H");
  if (!tally.SetUp(CatalogueOnce(setup.home, other))) return tally.Report();
  const std::vector<StoredRow> other_rows = DiskRows(setup.home, "OTHER");
  const int pairs = options.count ? options.count : 50;
  bool holds_new = false;
  for (int i = 0; i < pairs; ++i) {
    const std::string& image = holds_new ? setup.old_image : setup.new_image;
    PtySession first(Cataloguing(setup.home, image, EnterFile(setup.home)));
    PtySession second(Cataloguing(setup.home, other, EnterFile(setup.home)));
    ExitStatus a = first.WaitForExit(), b = second.WaitForExit();
    std::string problem;
    if (!a.exited || a.code != 0) problem = "the first: " + Describe(a) + " " + first.StandardError();
    if (problem.empty() && (!b.exited || b.code != 0)) problem = "the second: " + Describe(b) + " " + second.StandardError();
    if (problem.empty()) {
      holds_new = !holds_new;
      problem = SameRows(DiskRows(setup.home, "STRESS"), holds_new ? setup.new_rows : setup.old_rows, "the first disk");
    }
    if (problem.empty()) problem = SameRows(DiskRows(setup.home, "OTHER"), other_rows, "the second disk");
    if (problem.empty() && testing::IntegrityCheck(Catalogue(setup.home)) != "ok") problem = "integrity_check";
    tally.Add(problem);
  }

  // A search waiting at its page prompt holds no lock.
  const int paused = options.count ? std::max(1, options.count / 5) : 10;
  for (int i = 0; i < paused; ++i) {
    PtySession search(e2e::ProgramIn(DorvProgram(), setup.home, {"."}));
    std::string problem;
    if (!search.WaitForText("Press ESC to Exit")) problem = "no page prompt";
    if (problem.empty()) {
      const std::string& image = holds_new ? setup.old_image : setup.new_image;
      problem = CatalogueOnce(setup.home, image);
      if (problem.empty()) holds_new = !holds_new;
    }
    search.Send("\x1b");
    ExitStatus status = search.WaitForExit();
    if (problem.empty() && (!status.exited || status.code != 0)) problem = "the search: " + Describe(status);
    tally.Add(problem);
  }

  // Searches into files while another run replaces the disk again and again:
  // each listing is the catalogue's with one whole set or the other.
  std::set<std::string> listings;
  for (int i = 0; i < 2; ++i) {
    const Outcome listed = RunDorv(setup.home, {".", "/n"});
    if (!Succeeded(listed).empty()) tally.Add("a plain search: " + Succeeded(listed));
    listings.insert(listed.output);
    const std::string& image = holds_new ? setup.old_image : setup.new_image;
    if (!CatalogueOnce(setup.home, image).empty()) tally.Add("a plain cataloguing failed");
    holds_new = !holds_new;
  }
  std::atomic<bool> stop{false};
  std::string writer_problem;
  std::thread writer([&] {
    bool writes_new = !holds_new;
    while (!stop.load() && writer_problem.empty()) {
      writer_problem = CatalogueOnce(setup.home, writes_new ? setup.new_image : setup.old_image);
      writes_new = !writes_new;
    }
  });
  const int searches = options.count ? std::max(2, options.count * 2 / 5) : 20;
  for (int i = 0; i < searches; ++i) {
    const Outcome searched = RunDorv(setup.home, {".", "/n"}, "", {}, dir.File("search-" + std::to_string(i) + ".txt"));
    std::string problem = Succeeded(searched);
    if (problem.empty() && listings.count(searched.output) == 0) problem = "a listing of neither state";
    tally.Add(problem);
  }
  stop = true;
  writer.join();
  tally.Add(writer_problem.empty() ? "" : "the replacing run: " + writer_problem);
  tally.Add(testing::IntegrityCheck(Catalogue(setup.home)) == "ok" ? "" : "integrity_check after the searches");
  return tally.Report();
}

// What in a byte stream sent to the terminal is not the renderer's own: control
// bytes outside its CSI sequences, C1 controls, bytes that are not UTF-8.
std::string StrayBytes(const std::string& raw) {
  for (size_t i = 0; i < raw.size();) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte == 0x1B) {
      size_t j = i + 1;
      if (j >= raw.size() || raw[j] != '[') return "an escape that is not a CSI at " + std::to_string(i);
      ++j;
      while (j < raw.size() && (std::isdigit(static_cast<unsigned char>(raw[j])) || raw[j] == ';' || raw[j] == '?' ||
                                raw[j] == ' ')) {
        ++j;
      }
      if (j >= raw.size() || !std::strchr("HmJKq lh", raw[j])) return "an unknown sequence at " + std::to_string(i);
      i = j + 1;
      continue;
    }
    if (byte == '\r' || byte == '\n') {
      ++i;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) return "control byte " + std::to_string(byte) + " at " + std::to_string(i);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > raw.size()) return "a byte that is not UTF-8 at " + std::to_string(i);
    char32_t code = byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(raw[i + k]);
      if ((next & 0xC0) != 0x80) return "a broken UTF-8 sequence at " + std::to_string(i);
      code = code << 6 | (next & 0x3F);
    }
    if (code >= 0x80 && code <= 0x9F) return "a C1 control at " + std::to_string(i);
    i += length;
  }
  return "";
}

// A disk whose names, label and descriptions hold every byte: written into the
// directory entries of an image mtools made, since no tool writes such names.
int Screen(const Options& options) {
  testing::TempDirectory dir;
  Tally tally("hostile bytes on screen (every byte in names, label, descriptions)");
  FatImage image(dir, "bytes.img", 1440, {"-f", "2", "-r", "224"});
  image.Label("HOSTILE");
  constexpr int kNames = 26;
  for (int i = 0; i < kNames; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "Q%02d", i);
    image.Copy(name, "x");
  }
  // Descriptions of every byte but the line ends, for files of plain names.
  std::string descriptions;
  for (int line = 0; line < 2; ++line) {
    std::string text;
    for (int byte = line * 128; byte < line * 128 + 128; ++byte) {
      if (byte != '\r' && byte != '\n' && byte != 0x1A) text += static_cast<char>(byte);
    }
    image.Copy("D" + std::to_string(line) + ".TXT", "d");
    descriptions += "D" + std::to_string(line) + ".TXT " + text.substr(0, 127) + "\r\n";
  }
  image.Copy("DESCRIPT.ION", descriptions);
  std::vector<uint8_t> bytes = testing::ReadBytes(image.path());
  auto patch = [&](const std::string& from, const std::string& to) {
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    if (at == bytes.end()) throw std::runtime_error("no \"" + from + "\" in the image");
    std::copy(to.begin(), to.end(), at);
  };
  // Ten bytes of each name after a plain first byte; the first byte of an entry
  // marks free and deleted entries.
  int next_byte = 0;
  for (int i = 0; i < kNames; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Q%02d        ", i);
    std::string hostile = "Q";
    for (int k = 0; k < 10; ++k) hostile += static_cast<char>(next_byte++ % 256);
    patch(name, hostile);
  }
  const std::string label = std::string("\x01\x07\x08\x09\x0A\x0D\x1B\x7F\x9B\xFF", 10) + "\x9C";
  patch("HOSTILE    ", label);  // the boot sector's copy
  patch("HOSTILE    ", label);  // the root directory's entry
  testing::WriteBytes(image.path(), bytes);

  const std::string home = dir.File("home");
  fs::create_directories(home);
  auto check = [&](PtySession& dorv, const std::string& what) -> std::string {
    ExitStatus status = dorv.WaitForExit();
    if (!status.exited || status.code != 0) return what + ": " + Describe(status) + " " + dorv.StandardError();
    std::string stray = StrayBytes(dorv.RawOutput());
    if (!stray.empty()) return what + ": " + stray;
    return "";
  };
  {
    PtyOptions run = e2e::ProgramIn(DorvProgram(), home, {"/n"});
    run.environment["DORV_DRIVE_A"] = image.path();
    PtySession dorv(run);
    std::string problem;
    if (!dorv.WaitForText("Volume ID of Disk in Drive A: is:")) problem = "no label field";
    // The label's bytes in the field, each as its glyph.
    if (problem.empty() && dorv.RowText(3).find(platform::Cp437ToUtf8(label)) == std::string::npos) {
      problem = "the label field shows \"" + dorv.RowText(3) + "\"";
    }
    dorv.Send("\r");
    if (problem.empty()) problem = check(dorv, "cataloguing");
    tally.Add(problem);
  }
  std::vector<StoredRow> rows = StoredRows(Catalogue(home));
  // The screen shows each byte's glyph: every name's bytes in its row.
  std::set<std::string> wanted;
  for (const StoredRow& row : rows) {
    // After the first byte, which shows the search text highlighted as typed.
    if (row.name.size() == 12 && row.name[0] == 'Q') wanted.insert(platform::Cp437ToUtf8(row.name.substr(1)));
  }
  tally.Add(wanted.size() == kNames ? "" : "the catalogue holds " + std::to_string(wanted.size()) + " of the names");
  // In colour, and without: then a highlight or title is reverse video (SGR 7).
  for (const bool no_color : {false, true}) {
    PtyOptions run = e2e::ProgramIn(DorvProgram(), home, {"q"});
    run.rows = 60;
    if (no_color) run.environment["NO_COLOR"] = "1";
    PtySession dorv(run);
    std::string problem;
    // A 60-row terminal shows the whole 80x25 screen: the listing pages at 25.
    std::set<std::string> seen;
    auto collect = [&] {
      for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column + 10 <= 80; ++column) {
          std::string glyphs;
          for (int k = 0; k < 11; ++k) glyphs += dorv.CellAt(row, column + k).text;
          if (wanted.count(glyphs)) seen.insert(glyphs);
        }
      }
    };
    for (int page = 0; page < 10 && dorv.running(); ++page) {
      if (!dorv.WaitUntil([&] { return dorv.RowText(25).find("Press") != std::string::npos || !dorv.running(); })) break;
      collect();
      dorv.Send(" ");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    collect();
    if (dorv.running()) dorv.Send("\x1b");
    problem = check(dorv, no_color ? "listing without colour" : "listing");
    if (problem.empty() && no_color && e2e::SendsColour(dorv.RawOutput())) problem = "colour sent with NO_COLOR";
    if (problem.empty() && no_color && dorv.RawOutput().find("\x1b[0;7m") == std::string::npos) {
      problem = "no reverse video with NO_COLOR";
    }
    if (!problem.empty()) {
      // The stream as the terminal got it, beside the logs.
      const std::string kept = (fs::path(options.dir.empty() ? "/tmp" : options.dir) / "screen-stream.bin").string();
      testing::WriteWholeFile(kept, dorv.RawOutput());
      problem += " (the stream kept as " + kept + ")";
    }
    if (problem.empty() && seen.size() != wanted.size()) {
      problem = "the screen showed " + std::to_string(seen.size()) + " of " + std::to_string(wanted.size()) + " names";
    }
    tally.Add(problem);
  }
  return tally.Report();
}

long PeakKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// /mul over a changer of many small images with labels of their own, once as
// plain images and once each zipped: the memory after the last disk within 4 MB of
// that after the tenth, every disk filed.
int Long(const Options& options) {
  testing::TempDirectory dir;
  Tally tally("long runs (/mul over a changer of small images, plain and zipped)");
  const int disks = options.count ? options.count : 1000;
  {
    FatImage image(dir, "template.img", 160, {});
    image.Label("L0000");
    image.Copy("README.TXT", "read me");
    image.Copy("GAME.EXE", std::string(3000, 'g'));
    image.MakeDirectory("SAVES");
    image.Copy("DESCRIPT.ION", "readme.txt The read-me file\r\ngame.exe A game\r\n");
  }
  const std::vector<uint8_t> model = testing::ReadBytes(dir.File("template.img"));
  const std::string from = "L0000      ";
  fs::create_directories(dir.File("disks"));
  fs::create_directories(dir.File("zipped"));
  for (int i = 1; i <= disks; ++i) {
    std::vector<uint8_t> bytes = model;
    char label[32];
    std::snprintf(label, sizeof label, "L%04d      ", i);
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), from.begin(), from.end())) != bytes.end();) {
      at = std::copy(label, label + 11, at);
    }
    char name[32];
    std::snprintf(name, sizeof name, "%04d", i);
    const std::string image = dir.File("disks/" + std::string(name) + ".img");
    testing::WriteBytes(image, bytes);
    testing::MustRun({"zip", "-q", "-j", dir.File("zipped/" + std::string(name) + ".zip"), image});
  }
  for (const char* shelf : {"disks/*.img", "zipped/*.zip"}) {
    const std::string home = dir.File(std::string("home-") + shelf[0]);
    fs::create_directories(home);
    PtyOptions run = e2e::ProgramIn(DorvProgram(), home, {"/mul", "/n"});
    run.environment["DORV_DRIVE_A"] = dir.File(shelf);
    run.timeout = std::chrono::milliseconds(20000);
    PtySession dorv(run);
    long after_ten = -1, after_last = -1;
    std::string problem;
    for (int i = 1; i <= disks && problem.empty(); ++i) {
      char label[32];
      std::snprintf(label, sizeof label, "is:  L%04d", i);
      if (!dorv.WaitForText(label)) {
        problem = std::string(shelf) + ": disk " + std::to_string(i) + " never came: " + dorv.Picture();
        break;
      }
      dorv.Send("\r");
      if (!dorv.WaitUntil([&] { return dorv.Picture().find("Insert NEXT disk") != std::string::npos &&
                                       dorv.Picture().find(label) != std::string::npos; })) {
        problem = std::string(shelf) + ": disk " + std::to_string(i) + " was not filed: " + dorv.Picture();
        break;
      }
      if (i == 10) after_ten = PeakKib(dorv.pid());
      if (i == disks) after_last = PeakKib(dorv.pid());
      dorv.Send(" ");
    }
    if (problem.empty() && !dorv.WaitForText("Drive A: is not ready.")) problem = "no end of the changer";
    dorv.Send("\x1b");
    ExitStatus status = dorv.WaitForExit();
    if (problem.empty() && (!status.exited || status.code != 0)) problem = "the run: " + Describe(status);
    tally.Add(problem);
    std::printf("  %s: peak after 10 disks: %ld KiB, after %d: %ld KiB\n", shelf, after_ten, disks, after_last);
    tally.Add(after_ten > 0 && after_last > 0 && after_last <= after_ten + 4096
                  ? ""
                  : std::string(shelf) + ": the peak grew from " + std::to_string(after_ten) + " to " +
                        std::to_string(after_last) + " KiB");
    std::set<std::string> labels;
    for (const StoredRow& row : StoredRows(Catalogue(home))) labels.insert(row.label);
    tally.Add(static_cast<int>(labels.size()) == disks
                  ? ""
                  : std::string(shelf) + ": the catalogue holds " + std::to_string(labels.size()) + " disks");
  }
  return tally.Report();
}

std::string RunSql(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string error;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) error = "cannot open " + database;
  char* message = nullptr;
  if (error.empty() && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    error = message ? message : "SQL failed";
  }
  sqlite3_free(message);
  sqlite3_close(db);
  return error;
}

// Folders no floppy ever held, catalogued as disks; catalogues other tools wrote.
int Folders(const Options& options) {
  testing::TempDirectory dir;
  Tally tally("hostile folders (a huge folder, every byte in names, link chains, vanishing entries)");
  const int entries = options.count ? options.count : 100000;
  std::printf("  a folder of %d entries\n", entries);
  auto catalogue_folder = [&](const std::string& folder, const std::string& label, int expected_rows) -> std::string {
    const std::string home = dir.File("home-" + label);
    fs::create_directories(home);
    Outcome outcome = RunDorv(home, {}, folder);
    std::string problem = Succeeded(outcome);
    if (!problem.empty()) return label + ": " + problem;
    if (expected_rows >= 0) {
      const size_t rows = StoredRows(Catalogue(home)).size();
      if (rows != static_cast<size_t>(expected_rows)) {
        return label + ": " + std::to_string(rows) + " rows, not " + std::to_string(expected_rows);
      }
    }
    return "";
  };
  {
    // Half of them short names, half long ones that need aliases of one basis.
    const std::string folder = dir.File("MANY");
    fs::create_directories(folder);
    for (int i = 0; i < entries; ++i) {
      char name[64];
      if (i % 2) {
        std::snprintf(name, sizeof name, "F%06d", i);
      } else {
        std::snprintf(name, sizeof name, "a long file name %06d.text", i);
      }
      std::ofstream(folder + "/" + name).flush();
    }
    tally.Add(catalogue_folder(folder, "MANY", entries + 1));
  }
  {
    const std::string folder = dir.File("BYTES");
    fs::create_directories(folder);
    int made = 0;
    for (int byte = 1; byte < 256; ++byte) {
      if (byte == '/') continue;
      std::ofstream(folder + "/n" + std::string(1, static_cast<char>(byte)) + "x").flush();
      ++made;
    }
    std::ofstream(folder + "/" + std::string("\xFF\xFE\x80\x01\x1B[2J", 8)).flush();
    ++made;
    tally.Add(catalogue_folder(folder, "BYTES", made + 1));
  }
  {
    // A chain longer than the kernel follows, a loop, and a link to the folder's parent.
    const std::string folder = dir.File("LINKS");
    fs::create_directories(folder + "/SUB");
    std::ofstream(folder + "/TARGET.TXT") << "t";
    for (int i = 0; i < 60; ++i) {
      fs::create_symlink(i == 0 ? "TARGET.TXT" : "L" + std::to_string(i - 1), folder + "/L" + std::to_string(i));
    }
    fs::create_symlink("LOOPB", folder + "/LOOPA");
    fs::create_symlink("LOOPA", folder + "/LOOPB");
    fs::create_symlink("..", folder + "/SUB/UP");
    fs::create_symlink(folder, folder + "/SUB/HOME");
    tally.Add(catalogue_folder(folder, "LINKS", -1));
  }
  {
    // Entries made and removed while the run lists them.
    const std::string folder = dir.File("CHURN");
    for (int d = 0; d < 5; ++d) fs::create_directories(folder + "/D" + std::to_string(d));
    std::atomic<bool> stop{false};
    std::thread churn([&] {
      for (int round = 0; !stop.load(); ++round) {
        for (int i = 0; i < 400; ++i) {
          const std::string path = folder + "/D" + std::to_string(i % 5) + "/C" + std::to_string(i);
          if (round % 2) {
            std::error_code ignored;
            fs::remove(path, ignored);
          } else {
            std::ofstream(path) << "c";
          }
        }
      }
    });
    for (int i = 0; i < 10; ++i) tally.Add(catalogue_folder(folder, "CHURN" + std::to_string(i), -1));
    stop = true;
    churn.join();
  }
  return tally.Report();
}

// Catalogues written by another tool: columns missing or of other types, values
// out of range, NULLs, huge values. The search and the report either list rows
// the table holds or report; they never invent one.
int Catalogues(const Options&) {
  testing::TempDirectory dir;
  Tally tally("hostile catalogues (missing columns, TEXT, out of range, NULL, huge)");
  const std::string home = dir.File("home");
  fs::create_directories(home);
  FatImage image(dir, "work.img", 1440, {"-f", "2", "-r", "224"});
  image.Label("WORK");
  image.Copy("README.TXT", "read me");
  image.Copy("GAME.EXE", "game");
  image.Copy("DESCRIPT.ION", "readme.txt The read-me file\r\n");
  if (!tally.SetUp(CatalogueOnce(home, image.path()))) return tally.Report();
  const std::string good = dir.File("good.mdb");
  fs::copy_file(Catalogue(home), good);
  const std::string kColumns =
      "CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, CFLAG2";
  struct Case {
    const char* what;
    std::string sql;
    bool fresh;  // on an empty file rather than on dorv's catalogue
  };
  const std::vector<Case> cases = {
      {"missing columns", "CREATE TABLE CatTable2 (CDISKLABEL, CFILENAME); INSERT INTO CatTable2 VALUES ('W', 'README.TXT')", true},
      {"untyped columns", "CREATE TABLE CatTable2 (" + kColumns + "); INSERT INTO CatTable2 VALUES "
                          "('WORK', 'README  .TXT', 'big', 'yesterday', 'noon', 'readme text', 'X', 'two')", true},
      {"text values", "INSERT INTO CatTable2 (" + kColumns + ") VALUES ('WORK', 'README  .TXT', '12x', "
                      "' 1-01-94', '12:00 ', 'readme as text', 'F', '1')", false},
      {"out of range", "INSERT INTO CatTable2 (" + kColumns + ") VALUES (x'574f524b20202020202020', "
                       "x'524541444d452020202e545854', 99999999999999, x'', x'', x'', x'46', -9223372036854775808)", false},
      {"NULLs", "INSERT INTO CatTable2 (" + kColumns + ") VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL); "
                "UPDATE CatTable2 SET CFILEDESC = NULL, CFLAG1 = NULL", false},
      {"huge values", "INSERT INTO CatTable2 (" + kColumns + ") VALUES (randomblob(100000), randomblob(100000), "
                      "1e300, zeroblob(1000000), randomblob(5000), 'readme' || zeroblob(2000000), x'46', 1e308)", false},
      {"a real number", "UPDATE CatTable2 SET CFILESIZE = 1.5e9, CFLAG2 = 'x'", false},
      {"no rows", "DELETE FROM CatTable2", false},
      {"no table", "DROP TABLE CatTable2", false},
  };
  for (const Case& c : cases) {
    fs::remove(Catalogue(home));
    if (!c.fresh) fs::copy_file(good, Catalogue(home));
    std::string error = RunSql(Catalogue(home), c.sql);
    if (!error.empty()) {
      tally.Add(std::string(c.what) + ": the SQL failed: " + error);
      continue;
    }
    size_t stored = 0;
    try {
      stored = StoredRows(Catalogue(home)).size();
    } catch (const std::exception&) {
    }
    std::string codes;
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"readme", "/n"}, {".", "/n"}, {"/free", "/n"}, {"/v:W", "/n"}, {"??", "/n"}}) {
      Outcome outcome = RunDorv(home, arguments);
      codes += " " + arguments[0] + "=" + (outcome.status.exited ? std::to_string(outcome.status.code) : "signal");
      if (outcome.status.code == 0) codes += "/" + std::to_string(std::count(outcome.output.begin(), outcome.output.end(), '\n'));
      std::string problem = EndedCleanly(outcome);
      if (problem.empty() && outcome.status.code == 0) {
        const size_t lines = static_cast<size_t>(std::count(outcome.output.begin(), outcome.output.end(), '\n'));
        if (lines > 3 * stored + 3) problem = std::to_string(lines) + " lines from " + std::to_string(stored) + " rows";
      }
      tally.Add(problem.empty() ? "" : std::string(c.what) + ", " + arguments[0] + ": " + problem);
    }
    std::printf("  %s (%zu rows):%s\n", c.what, stored, codes.c_str());
  }
  return tally.Report();
}
}  // namespace
}  // namespace dorv::stress

int main(int argc, char** argv) {
  using namespace dorv::stress;
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--count" && i + 1 < argc) {
      options.count = std::atoi(argv[++i]);
    } else if (argument == "--dorv" && i + 1 < argc) {
      DorvProgram() = argv[++i];
    } else if (argument == "--dir" && i + 1 < argc) {
      options.dir = argv[++i];
    } else if (options.attack.empty()) {
      options.attack = argument;
    } else {
      std::fprintf(stderr, "stress_driver: unknown argument %s\n", argument.c_str());
      return 2;
    }
  }
  if (!options.dir.empty()) setenv("TMPDIR", options.dir.c_str(), 1);
  const std::map<std::string, std::function<int(const Options&)>> attacks = {
      {"kills", Kills},
      {"signals", Signals},
      {"faults", Faults},
      {"concurrent", Concurrent},
      {"screen", Screen},
      {"long", Long},
      {"folders", Folders},
      {"catalogues", Catalogues},
  };
  auto attack = attacks.find(options.attack);
  if (attack == attacks.end()) {
    std::fprintf(stderr, "usage: stress_driver <attack> [--count N] [--dir DIRECTORY] [--dorv PROGRAM]; attacks:");
    for (const auto& [name, run] : attacks) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  try {
    return attack->second(options);
  } catch (const std::exception& error) {
    std::printf("%s: stopped: %s\n", options.attack.c_str(), error.what());
    return 1;
  }
}
