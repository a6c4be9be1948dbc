// The real "dorv /y" over a shelf of 1.44M images, a whole process per run with
// its output to a file, against what a user could do instead: the mtools, awk and
// sqlite3 pipeline of shelf_peer.h, and cat reading every image.
//
//   shelf_bench [--images N] [--runs N] [--rows N] [--dir DIRECTORY] [--shelf DIRECTORY] [--keep]
//
// The images (floppy_shelf.h) are written once into the --shelf directory and
// reused by later runs that name it; without it they go into the work directory
// and are removed with it. Each command runs once untimed, then --runs times
// (5); every time is a median, LC_ALL=C throughout:
// - shelf: dorv /y into a catalogue that does not exist yet;
// - rerun: dorv /y again over the catalogue the shelf run left, nothing changed;
// - shelf_1m: dorv /y into a copy of a catalogue of --rows other rows;
// - peer: the pipeline, into an empty catalogue with dorv's tables and indexes;
// - read: cat of every image to /dev/null.
// The rows dorv filed are compared with the pipeline's, every column of every
// row. Prints "name: value" lines and whether each goal holds; exits 0 whatever
// they say. The directory should be on a disk file system (not tmpfs); the
// default is $TMPDIR or /var/tmp.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/floppy_shelf.h"
#include "bench/plain_sqlite.h"
#include "bench/shelf_peer.h"
#include "bench/synthetic_catalogue.h"
#include "bench/timed_run.h"
#include "tests/support/run_program.h"

namespace {

using namespace dorv;
using bench::Clock;
using bench::Die;
using bench::Seconds;
namespace fs = std::filesystem;

// ParseOptions fills directory before it reads the flags, so the empty default here does not reach
// main.
struct Options {
  int images = 1000;
  int runs = 5;
  int64_t rows = 1000000;
  std::string directory;
  std::string shelf;  // empty: a shelf of this run only
  bool keep = false;
};

// A flag that takes a value counts as known only when another argument follows it, so a trailing
// "--runs" falls through to the last branch and ends in the usage text. When a flag is given
// twice, the later value wins.
Options ParseOptions(int argc, char** argv) {
  Options options;
  options.directory = bench::DefaultWorkDirectory();
  bool bad = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    bool has_value = i + 1 < argc;
    if (argument == "--images" && has_value) {
      options.images = std::atoi(argv[++i]);
    } else if (argument == "--runs" && has_value) {
      options.runs = std::atoi(argv[++i]);
    } else if (argument == "--rows" && has_value) {
      options.rows = std::atoll(argv[++i]);
    } else if (argument == "--dir" && has_value) {
      options.directory = argv[++i];
    } else if (argument == "--shelf" && has_value) {
      options.shelf = argv[++i];
    } else if (argument == "--keep") {
      options.keep = true;
    } else {
      bad = true;
    }
  }
  // atoi gives 0 for text that holds no number, so "--images x" and "--runs x" fail the lower
  // bounds here. At most 9999 images fit the four digits that MakeShelf reads back from a file
  // name. At least one run is needed for Median to have a value; zero rows is a legal size for the
  // catalogue of other rows.
  if (bad || options.images < 1 || options.images > 9999 || options.runs < 1 || options.rows < 0) {
    Die("usage: shelf_bench [--images N] [--runs N] [--rows N] [--dir DIRECTORY] [--shelf DIRECTORY] [--keep]");
  }
  return options;
}

// A comma goes before a digit when the digits still to come, itself included, are a multiple of
// three: for 1234567 that is at i = 1 (six left) and i = 4 (three left), giving "1,234,567". The
// test i > 0 keeps 123456 from starting with a comma. CheckRunCounts relies on this matching the
// way dorv writes numbers in its log.
std::string Grouped(long long value) {
  std::string digits = std::to_string(value), text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// The stamp names what the directory holds; it is written after the last image.
const char* const kStampName = ".dorv-shelf";

// The count is part of the text, so a shelf made for 500 images does not pass for one of 1000 and
// is made again.
std::string StampText(int images) { return "dorv shelf bench 1, " + std::to_string(images) + " images\n"; }

// Decides whether MakeShelf can be skipped. It compares the stamp and then the size of every
// image; the contents of the images are not read.
bool ShelfIsWhole(const std::string& shelf, int images) {
  if (bench::ReadWhole(shelf + "/" + kStampName) != StampText(images)) return false;
  for (int disk = 1; disk <= images; ++disk) {
    std::error_code error;
    // This overload does not throw: for a missing file it returns the largest uintmax_t, which
    // differs from the size of a floppy, so the shelf counts as not whole.
    if (fs::file_size(shelf + "/" + bench::FloppyShelf::FileName(disk), error) !=
        static_cast<uintmax_t>(bench::kFloppySectors) * bench::kSectorBytes) {
      return false;
    }
  }
  return true;
}

// Only this benchmark's own files are ever removed from the directory.
void MakeShelf(const std::string& shelf, int images) {
  fs::create_directories(shelf);
  for (const auto& entry : fs::directory_iterator(shelf)) {
    std::string name = entry.path().filename().string();
    int disk = 0;
    char tail = 0;
    // sscanf returns 2 once the number and the character after ".im" are read, and it ignores
    // whatever follows. Comparing the whole name with FileName(disk) therefore rejects names with
    // a longer tail or other padding.
    bool ours = name == kStampName || (std::sscanf(name.c_str(), "d%4d.im%c", &disk, &tail) == 2 && tail == 'g' &&
                                       name == bench::FloppyShelf::FileName(disk));
    if (!ours) Die(shelf + " holds " + name + ", which this benchmark did not make");
    fs::remove(entry.path());
  }
  for (int disk = 1; disk <= images; ++disk) {
    std::vector<uint8_t> image = bench::FloppyShelf::Image(disk);
    std::ofstream file(shelf + "/" + bench::FloppyShelf::FileName(disk), std::ios::binary);
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!file) Die("cannot write the images into " + shelf);
  }
  // The loop above removed any old stamp, so a run stopped while writing images leaves a shelf
  // without one, and the next run makes it anew.
  std::ofstream(shelf + "/" + kStampName) << StampText(images);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) Die("cannot write " + path);
}

// Matching by prefix also takes the side files SQLite keeps next to a database, such as those
// ending in -journal or -wal. One left behind could be taken for part of the next catalogue of the
// same name.
void RemoveCatalogue(const std::string& home) {
  for (const auto& entry : fs::directory_iterator(home)) {
    if (entry.path().filename().string().starts_with("dorv-db2.mdb")) fs::remove(entry.path());
  }
}

// The old catalogue goes first, so that the copy does not stand beside side files of the round
// before.
void CopyCatalogue(const std::string& from, const std::string& home) {
  RemoveCatalogue(home);
  bench::CopyAndWarm(from, home + "/dorv-db2.mdb");
}

// Takes a copy, so the caller's list keeps its order. With an even count it gives the upper of the
// two middle values: for 1, 2, 3, 4 the index is 2 and the result 3. The list must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// What the timed commands share. RunDorv adds the home and the drive to its own copy of
// environment; the pipeline and cat get it as it stands.
struct Work {
  std::string root, shelf, pattern;
  std::vector<std::string> environment;
};

// One timed dorv /y with the catalogue under home; the log is kept in home.
bench::TimedRun RunDorv(const Work& work, const std::string& home, int expected_status) {
  std::vector<std::string> environment = work.environment;
  environment.push_back("DORV_HOME=" + home);
  environment.push_back("DORV_DRIVE_A=" + work.pattern);
  const std::string log = home + "/shelf.log", errors = home + "/dorv.stderr";
  bench::TimedRun run = bench::TimeProgram({DORV_PROGRAM, "/y"}, environment, log, errors);
  // status is the raw wait status, so the exit code may be read only after WIFEXITED has ruled out
  // death by a signal. The message prints the raw number, in which exit code 1 shows as 256 on
  // Linux.
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != expected_status) {
    Die("dorv /y under " + home + " ended with status " + std::to_string(run.status) + ": " +
        bench::ReadWhole(errors) + "\nlog: " + bench::ReadWhole(log));
  }
  return run;
}

// Reads the log that the last RunDorv left in home, so it must be called before the next run
// there. For a first run over 1000 images it looks for "1,000 disks: 1,000 catalogued, 0
// unchanged, 0 passed over.", which keeps a run that did less work from entering the figures.
void CheckRunCounts(const std::string& home, int images, int catalogued, int unchanged) {
  const std::string log = bench::ReadWhole(home + "/shelf.log");
  const std::string expected = Grouped(images) + " disks: " + Grouped(catalogued) + " catalogued, " +
                               Grouped(unchanged) + " unchanged, 0 passed over.";
  if (log.find(expected) == std::string::npos) {
    // Cuts the log down to its last line for the message: "a\nb\r\n" becomes "a\nb", then "b".
    // When nothing is found, npos + 1 wraps to 0, so a log of one line is kept whole and one of
    // line ends alone becomes empty.
    std::string last = log.substr(0, log.find_last_not_of("\r\n") + 1);
    last.erase(0, last.find_last_of('\n') + 1);
    Die("the log of " + home + " does not end with \"" + expected + "\" but with \"" + last + "\"");
  }
}

// Runs the pipeline or cat and returns seconds, where TimedRun holds milliseconds. Any end other
// than exit code 0 stops the benchmark.
double TimeOther(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& output, const std::string& errors) {
  bench::TimedRun run = bench::TimeProgram(argv, environment, output, errors);
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    Die(argv[0] + " failed (status " + std::to_string(run.status) + "): " + bench::ReadWhole(errors));
  }
  return run.ms / 1000.0;
}

std::string Blob(sqlite3_stmt* statement, int column) {
  // SQLite returns a null pointer for NULL and for a blob of no bytes, hence the "" below. The
  // length is passed on explicitly because values such as the zeroblobs of the free-space row hold
  // zero bytes, at which a C string would end.
  auto bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// Every row, each its columns side by side, sorted; and its rows per label.
struct Rows {
  std::vector<std::string> rows;
  std::map<std::string, int> per_label;
};

// Turns each row of the catalogue into one string, so that Agreement can compare whole rows at
// once. Sorting removes the order in which the two programs inserted them.
Rows ReadRows(const std::string& catalogue) {
  bench::PlainSqlite database(catalogue);
  // The joined typeof names become a column of their own, so a value stored as TEXT by one side
  // and as BLOB by the other counts as a difference even when the bytes are the same.
  sqlite3_stmt* statement = database.Prepare(
      "SELECT CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, CFLAG2, "
      "typeof(CDISKLABEL) || typeof(CFILENAME) || typeof(CFILEDATE) || typeof(CFILETIME) || typeof(CFILEDESC) || "
      "typeof(CFLAG1) FROM CatTable2");
  Rows rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string label = Blob(statement, 0);
    std::string row = label + "|" + Blob(statement, 1) + "|" + std::to_string(sqlite3_column_int64(statement, 2)) +
                      "|" + Blob(statement, 3) + "|" + Blob(statement, 4) + "|" + Blob(statement, 5) + "|" +
                      Blob(statement, 6) + "|" + std::to_string(sqlite3_column_int64(statement, 7)) + "|" +
                      Blob(statement, 8);
    rows.rows.push_back(std::move(row));
    ++rows.per_label[label];
  }
  sqlite3_finalize(statement);
  std::sort(rows.rows.begin(), rows.rows.end());
  return rows;
}

// Makes a row or label fit for a message. Zero bytes become '~' before the trailing blanks are
// cut, so zero padding stays visible while blank padding goes. A text of blanks alone gives ''.
std::string Printable(std::string text) {
  for (char& c : text) {
    if (c == '\0') c = '~';
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return "'" + text + "'";
}

// "yes (...)" or "no, " and the first difference.
std::string Agreement(const Rows& dorv, const Rows& peer) {
  // Counts per label come first, since they name the disk that went wrong, where a comparison of
  // sorted rows would show just the first shifted row. A label the pipeline lacks counts as 0
  // rows.
  for (const auto& [label, count] : dorv.per_label) {
    auto found = peer.per_label.find(label);
    int other = found == peer.per_label.end() ? 0 : found->second;
    if (other != count) {
      return "no, " + Printable(label) + " has " + std::to_string(count) + " rows from dorv, " +
             std::to_string(other) + " from the pipeline";
    }
  }
  // The loop looks up dorv's labels only, so labels found just on the pipeline's side show up
  // here: with A:3 against A:3 and B:2 the loop passes, but the sizes are 1 and 2.
  if (dorv.per_label.size() != peer.per_label.size()) return "no, the pipeline filed labels dorv did not";
  // mismatch is given no end for the second list, so that list must be at least as long as the
  // first. The checks above ensure it: the same labels with the same counts add up to the same
  // number of rows.
  auto [mine, theirs] = std::mismatch(dorv.rows.begin(), dorv.rows.end(), peer.rows.begin());
  if (mine != dorv.rows.end()) return "no, dorv " + Printable(*mine) + ", the pipeline " + Printable(*theirs);
  return "yes (" + Grouped(static_cast<long long>(dorv.per_label.size())) + " labels, " +
         Grouped(static_cast<long long>(dorv.rows.size())) + " rows, every column)";
}

}  // namespace

int main(int argc, char** argv) {
  // This must come before ParseOptions, which would reject the flag as unknown.
  if (argc >= 2 && std::string(argv[1]) == bench::kTimeOneFlag) return bench::TimeOne(argc, argv);
  const Options options = ParseOptions(argc, argv);
  Work work;
  // The process id keeps runs that share a directory apart.
  work.root = fs::absolute(options.directory + "/dorv-shelf-bench-" + std::to_string(getpid())).string();
  work.shelf = fs::absolute(options.shelf.empty() ? work.root + "/shelf" : options.shelf).string();
  // PeerSql puts the path of the rows file unquoted into an .import line. That file lies under
  // root, so root is the path to check.
  if (work.root.find_first_of(" '\"\\") != std::string::npos) Die("the directory's path must hold no blanks or quotes");
  work.pattern = work.shelf + "/*.img";
  work.environment = testing::EnvironmentWith({"LC_ALL=C", "TZ=UTC", "MTOOLS_SKIP_CHECK=1"});
  const std::string home = work.root + "/home", home_1m = work.root + "/home-1m", peer = work.root + "/peer";
  for (const std::string& dir : {home, home_1m, peer}) fs::create_directories(dir);
  std::printf("directory: %s\n", work.root.c_str());
  std::printf("shelf: %s\n", work.shelf.c_str());
  std::printf("sqlite_version: %s\n", sqlite3_libversion());
  std::printf("images: %d\n", options.images);
  std::printf("runs: %d\n", options.runs);
  std::fflush(stdout);

  auto start = Clock::now();
  // A shelf in the work directory is new in each run and has to be made; one named with --shelf
  // can be reused.
  if (ShelfIsWhole(work.shelf, options.images)) {
    std::printf("images_reused: yes\n");
  } else {
    MakeShelf(work.shelf, options.images);
    std::printf("images_made_seconds: %.3f\n", Seconds(start));
  }
  // cat gets the images as separate arguments, without a shell, so the read time holds no pattern
  // expansion.
  std::vector<std::string> cat = {testing::LocateProgram("cat")};
  for (int disk = 1; disk <= options.images; ++disk) {
    cat.push_back(work.shelf + "/" + bench::FloppyShelf::FileName(disk));
  }

  // Two templates, built once and copied afresh in every round, so that no command meets rows
  // filed in an earlier one. The empty one is needed because the pipeline's SQL inserts into
  // CatTable2 but does not create it.
  const std::string other_rows = work.root + "/other-rows.mdb", empty = work.root + "/empty.mdb";
  start = Clock::now();
  bench::SyntheticCatalogue synthetic;
  bench::WriteCatalogue(other_rows, options.rows, synthetic);
  bench::SyntheticCatalogue nothing;
  bench::WriteCatalogue(empty, 0, nothing);
  std::printf("rows: %lld\n", static_cast<long long>(options.rows));
  std::printf("rows_build_seconds: %.3f\n", Seconds(start));
  std::fflush(stdout);

  const std::string rows_file = peer + "/rows.tsv";
  WriteFile(peer + "/peer.sh", bench::kPeerScript);
  WriteFile(peer + "/peer.awk", bench::kPeerAwk);
  WriteFile(peer + "/peer.sql", bench::PeerSql(rows_file));
  // The order must match $1 to $5 in kPeerScript: shelf, rows, catalogue, awk program, SQL.
  const std::vector<std::string> peer_argv = {testing::LocateProgram("sh"), peer + "/peer.sh", work.shelf, rows_file,
                                              peer + "/dorv-db2.mdb", peer + "/peer.awk", peer + "/peer.sql"};

  std::vector<double> shelf_s, rerun_s, shelf_1m_s, peer_s, read_s;
  long shelf_peak = 0, rerun_peak = 0, shelf_1m_peak = 0;
  // Round 0 is the untimed one, so --runs 5 makes six rounds and five samples. Every round runs
  // all the commands in turn, which spreads a slow spell of the machine over them instead of
  // loading it onto one.
  for (int round = 0; round <= options.runs; ++round) {
    const bool timed = round > 0;
    RemoveCatalogue(home);
    bench::TimedRun shelf = RunDorv(work, home, 0);
    CheckRunCounts(home, options.images, options.images, 0);
    // Depends on the catalogue the run just above left in home, so nothing may clear home in
    // between. The expected counts swap: all catalogued before, all unchanged now.
    bench::TimedRun rerun = RunDorv(work, home, 0);
    CheckRunCounts(home, options.images, 0, options.images);

    // Without a fresh copy the disks would already be filed from the second round on, and this
    // would time a rerun.
    CopyCatalogue(other_rows, home_1m);
    bench::TimedRun shelf_1m = RunDorv(work, home_1m, 0);
    CheckRunCounts(home_1m, options.images, options.images, 0);

    CopyCatalogue(empty, peer);
    double peered = TimeOther(peer_argv, work.environment, peer + "/peer.out", peer + "/peer.stderr");
    double read = TimeOther(cat, work.environment, "/dev/null", work.root + "/cat.stderr");
    // Leaves after the checks, so round 0 must succeed like the others but adds neither times nor
    // memory peaks.
    if (!timed) continue;
    shelf_s.push_back(shelf.ms / 1000.0);
    rerun_s.push_back(rerun.ms / 1000.0);
    shelf_1m_s.push_back(shelf_1m.ms / 1000.0);
    peer_s.push_back(peered);
    read_s.push_back(read);
    shelf_peak = std::max(shelf_peak, shelf.peak_kib);
    rerun_peak = std::max(rerun_peak, rerun.peak_kib);
    shelf_1m_peak = std::max(shelf_1m_peak, shelf_1m.peak_kib);
  }

  // Both catalogues are those of the last round; the rerun left dorv's in home.
  const Rows dorv_rows = ReadRows(home + "/dorv-db2.mdb");
  const Rows peer_rows = ReadRows(peer + "/dorv-db2.mdb");
  int64_t total_1m = 0;
  {
    bench::PlainSqlite database(home_1m + "/dorv-db2.mdb");
    total_1m = database.Count("CatTable2");
  }
  // The shelf's rows must come on top of the others: 1,000,000 other rows and a shelf of 30,000
  // must give 1,030,000. A smaller total would mean that rows were lost or replaced.
  if (total_1m != options.rows + static_cast<int64_t>(dorv_rows.rows.size())) {
    Die("the catalogue of other rows holds " + std::to_string(total_1m) + " rows after the shelf");
  }

  const double shelf = Median(shelf_s), rerun = Median(rerun_s), shelf_1m = Median(shelf_1m_s);
  const double peered = Median(peer_s), read = Median(read_s);
  const long peak = std::max({shelf_peak, rerun_peak, shelf_1m_peak});
  std::printf("shelf_rows: %zu\n", dorv_rows.rows.size());
  std::printf("agree: %s\n", Agreement(dorv_rows, peer_rows).c_str());
  std::printf("shelf_s: %.3f\n", shelf);
  std::printf("peer_s: %.3f\n", peered);
  std::printf("read_s: %.3f\n", read);
  std::printf("rerun_s: %.3f\n", rerun);
  std::printf("shelf_1m_s: %.3f\n", shelf_1m);
  // The first two ratios set dorv against the pipeline and cat, and below 1 means dorv was faster.
  // The next two set dorv against its own first run over the shelf.
  std::printf("peer_ratio: %.3f\n", shelf / peered);
  std::printf("read_ratio: %.3f\n", shelf / read);
  std::printf("rerun_ratio: %.3f\n", rerun / shelf);
  std::printf("shelf_1m_ratio: %.3f\n", shelf_1m / shelf);
  std::printf("shelf_peak_kib: %ld\n", shelf_peak);
  std::printf("rerun_peak_kib: %ld\n", rerun_peak);
  std::printf("shelf_1m_peak_kib: %ld\n", shelf_1m_peak);
  std::printf("peak_kib: %ld\n", peak);
  bench::Goals goals;
  goals.Check("peer_ratio_at_most_0.3", shelf / peered <= 0.3);
  goals.Check("read_ratio_at_most_3", shelf / read <= 3.0);
  goals.Check("rerun_ratio_at_most_0.05", rerun / shelf <= 0.05);
  goals.Check("shelf_1m_ratio_at_most_1.5", shelf_1m / shelf <= 1.5);
  // Takes the highest peak of the three kinds of dorv run; 65536 KiB is 64 MiB.
  goals.Check("peak_at_most_65536_kib", peak <= 65536);
  std::printf("goals: %d of %d hold\n", goals.held, goals.total);
  // Without --shelf the images lie under root and go with it. With --keep the catalogues, logs and
  // scripts stay for a look.
  if (!options.keep) fs::remove_all(work.root);
  return 0;
}
