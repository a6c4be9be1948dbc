// The search and the free-space report of the real dorv, a whole process per run,
// against what a user could do instead: grep a flat export made with "dorv . /n"
// (counting its lines, and writing them), ask plocate over the rows as
// /LABEL/NAME.EXT/description paths, and ask the catalogue file plain SQLite's
// query for the same rows.
//
//   search_bench [--sizes 1m,3m] [--runs 7] [--dir DIRECTORY] [--keep]
//
// Each size gets a catalogue of its own, built through the store: disks of 5 to 59
// files and a free-space row (1 row in 33), a third of the rows described, long
// runs of equal names, and words chosen so that "a?c" hits at least 5% of the rows
// and "zork1" about ten in a million. The last case of a size, selective_dirty,
// runs after 100 of its disks were catalogued again through the store. Every time
// is the median of the warm runs, the sides interleaved; the first run of each
// case is not counted. The rows dorv listed are checked against the query's, in
// order, and plocate's line count against their number. Everything runs in the C
// locale. Prints "name: value" lines and whether each goal holds; exits 0 whatever
// they say. The directory should be on a disk file system (not tmpfs); the
// default is $TMPDIR or /var/tmp.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/plain_sqlite.h"
#include "bench/synthetic_catalogue.h"
#include "bench/timed_run.h"
#include "console/strings.h"
#include "store/catalogue_record.h"
#include "store/catalogue_rows.h"
#include "store/keyed_table.h"
#include "store/open_catalogue.h"
#include "store/replace_disk_rows.h"
#include "store/transaction.h"
#include "tests/support/run_program.h"

namespace {

using namespace dorv;
using bench::Clock;
using bench::Die;
using bench::Seconds;

struct Options {
  std::vector<std::string> sizes = {"1m", "3m"};
  int runs = 7;
  std::string directory;
  bool keep = false;  // leaves the catalogues and exports behind, to look into
};

int64_t RowsOf(const std::string& size) {
  char* end = nullptr;
  double value = std::strtod(size.c_str(), &end);
  std::string unit = end ? end : "";
  double scale = unit == "k" ? 1e3 : unit == "m" ? 1e6 : unit.empty() ? 1.0 : 0.0;
  if (value <= 0 || scale == 0.0) Die("bad size '" + size + "' (say 20k, 1m, 3m or a number of rows)");
  return static_cast<int64_t>(value * scale);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  options.directory = bench::DefaultWorkDirectory();
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--sizes" && i + 1 < argc) {
      options.sizes.clear();
      std::stringstream list(argv[++i]);
      for (std::string size; std::getline(list, size, ',');) {
        if (!size.empty()) options.sizes.push_back(size);
      }
    } else if (argument == "--runs" && i + 1 < argc) {
      options.runs = std::atoi(argv[++i]);
    } else if (argument == "--keep") {
      options.keep = true;
    } else if (argument == "--dir" && i + 1 < argc) {
      options.directory = argv[++i];
    } else {
      options.sizes.clear();
    }
  }
  if (options.sizes.empty() || options.runs < 1) {
    Die("usage: search_bench [--sizes 1m,3m] [--runs N] [--dir DIRECTORY] [--keep]");
  }
  for (const std::string& size : options.sizes) RowsOf(size);
  return options;
}

// The catalogue's rows. Names come from a short list, so that equal names make long
// runs in the name index; "ARC" and "TAC" in names and words give "a?c" its hits.
class SearchCatalogue : public bench::SyntheticCatalogue {
 public:
  using SyntheticCatalogue::SyntheticCatalogue;

 protected:
  std::pair<std::string, std::string> Name() override {
    static const char* const kNames[] = {"SETUP", "INSTALL", "GAME", "ARCHIVE", "LETTER", "NOTES",
                                         "TAX", "DEMO", "DRIVER", "MUSIC", "PICTURE", "BACKUP",
                                         "UTIL", "CONTACT", "WORD", "SOURCE"};
    static const char* const kExtensions[] = {"TXT", "EXE", "COM", "ZIP", "DOC", "BAS", ""};
    if (Uniform(0, 99999) == 0) return {"ZORK1", "COM"};
    if (Uniform(0, 24) == 0) return {"README", "TXT"};
    std::string name = kNames[Uniform(0, 15)];
    if (Uniform(0, 1) == 0) name += std::to_string(Uniform(0, 99));
    return {name, kExtensions[Uniform(0, 6)]};
  }

  std::span<const char* const> Words() override {
    static const char* const kWords[] = {"letters", "old", "game", "source", "backup", "tax",
                                         "notes", "demo", "utility", "driver", "shareware", "manual",
                                         "pictures", "music", "arcade", "readme", "contacts", "first"};
    return kWords;
  }
};

int MakeCatalogue(const std::string& path, int64_t rows) {
  SearchCatalogue catalogue;
  return bench::WriteCatalogue(path, rows, catalogue);
}

using Run = bench::TimedRun;
using bench::ReadWhole;

// Runs a program through the timing child. Grep's status 1 (no line matched) counts
// as success.
Run Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
          const std::string& output, const std::string& errors) {
  Run run = bench::TimeProgram(argv, environment, output, errors);
  bool none_found_is_one = argv[0].ends_with("/grep") || argv[0].ends_with("/plocate");
  if (!WIFEXITED(run.status) ||
      (WEXITSTATUS(run.status) != 0 && !(none_found_is_one && WEXITSTATUS(run.status) == 1))) {
    Die(argv[0] + " " + argv[1] + " failed (status " + std::to_string(run.status) + "): " + ReadWhole(errors));
  }
  return run;
}

// What a listed row shows of itself, its columns side by side: label, name, date,
// time. A free-space row found by a search shows its figure in the name's columns
// and "Free" in the date's; both sides keep such a row as its bare figure, so that
// the report's lines compare the same way.
using Listed = std::array<char, 11 + 12 + 8 + 6>;

Listed RowOf(std::string_view label, std::string_view name, std::string_view date, std::string_view time) {
  Listed row;
  row.fill(' ');
  auto put = [&](size_t at, size_t width, std::string_view text) {
    std::memcpy(row.data() + at, text.data(), std::min(width, text.size()));
  };
  put(0, 11, label);
  put(11, 12, name);
  put(23, 8, date);
  put(31, 6, time);
  return row;
}

Listed FreeRow(std::string_view label, int64_t figure) {
  char text[32];
  std::snprintf(text, sizeof text, "%12lld", static_cast<long long>(figure));
  return RowOf(label, text, "Free", "");
}

std::string Printable(const Listed& row) {
  std::string text(row.data(), row.size());
  for (char& c : text) {
    if (c == '\0') c = '~';
  }
  return "'" + text.substr(0, 11) + "|" + text.substr(11, 12) + "|" + text.substr(23, 8) + "|" + text.substr(31) + "'";
}

int64_t FigureOf(std::string_view text) {
  int64_t value = 0;
  bool any = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      any = true;
    } else if (c != ' ' && c != ',') {
      return -1;
    }
  }
  return any ? value : -1;
}

// Lines ending CR LF; a line that does not start with 40 blanks begins a row.
std::vector<Listed> ParseListing(const std::string& path, bool free_report) {
  std::vector<Listed> rows;
  const std::string blanks(40, ' ');
  std::ifstream file(path, std::ios::binary);
  for (std::string text; std::getline(file, text);) {
    if (!text.ends_with('\r')) Die("a line without CR LF: '" + text + "'");
    std::string_view line(text.data(), text.size() - 1);
    if (line.starts_with(blanks)) continue;
    if (free_report) {
      if (line.size() != 24) Die("unexpected report line '" + std::string(line) + "'");
      rows.push_back(FreeRow(line.substr(0, 11), FigureOf(line.substr(12, 12))));
      continue;
    }
    if (line.size() < 40) Die("unexpected listing line '" + std::string(line) + "'");
    if (line.substr(25, 8).starts_with("Free")) {
      rows.push_back(FreeRow(line.substr(0, 11), FigureOf(line.substr(12, 12))));
    } else {
      rows.push_back(RowOf(line.substr(0, 11), line.substr(12, 12), line.substr(25, 8), line.substr(34, 6)));
    }
  }
  return rows;
}

std::string Blob(sqlite3_stmt* statement, int column) {
  auto bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// The wildcard match of the search, for the query of a pattern with "?".
void InStrWildFunction(sqlite3_context* context, int, sqlite3_value** values) {
  auto text = static_cast<const char*>(sqlite3_value_blob(values[0]));
  auto pattern = static_cast<const char*>(sqlite3_value_blob(values[1]));
  std::string_view haystack(text ? text : "", static_cast<size_t>(sqlite3_value_bytes(values[0])));
  std::string_view needle(pattern ? pattern : "", static_cast<size_t>(sqlite3_value_bytes(values[1])));
  sqlite3_result_int(context, console::InStrWild(1, haystack, needle));
}

struct Case {
  const char* name;
  std::vector<std::string> dorv;  // the arguments after the program
  std::vector<std::string> grep;  // the arguments after "grep -i -c"; the file comes last
  bool free_report = false;  // dorv writes report lines, not listing lines
  std::string sql;
  std::string parameter;
  double goal_ratio;
  std::string grep_lines;  // the pattern of "grep -i PATTERN export > out"
  std::string plocate;     // the pattern of "plocate -d db -i PATTERN > out"; none for the report
  enum class Goal { kNone, kPlocate, kLines } goal = Goal::kNone;
};

const std::string kColumns = "SELECT CDISKLABEL, CFILENAME, CFILEDATE, CFILETIME, CFLAG1, CFILESIZE FROM CatTable2 ";
const std::string kTextQuery =
    kColumns + "WHERE instr(lower(CFILENAME), ?1) OR instr(lower(CFILEDESC), ?1) ORDER BY CFILENAME, rowid";
const std::string kWildQuery =
    kColumns + "WHERE instr_wild(CFILENAME, ?1) OR instr_wild(CFILEDESC, ?1) ORDER BY CFILENAME, rowid";
const std::string kLabelQuery = kColumns + "WHERE instr(lower(CDISKLABEL), ?1) ORDER BY CFILENAME, rowid";
const std::string kFreeQuery = kColumns + "WHERE CFLAG1 = x'46' ORDER BY CFILESIZE, rowid";

std::vector<Case> Cases(const std::string& label) {
  std::string lower_label = label;
  console::LowerCaseInPlace(lower_label);
  using Goal = Case::Goal;
  return {
      {"selective", {"zork1", "/n"}, {"zork1"}, false, kTextQuery, "zork1", 0.5, "zork1", "zork1", Goal::kPlocate},
      {"broad", {"readme", "/n"}, {"readme"}, false, kTextQuery, "readme", 1.5, "readme", "readme", Goal::kLines},
      {"letter", {"e", "/n"}, {"e"}, false, kTextQuery, "e", 8.0, "e", "e", Goal::kLines},
      {"wildcard", {"a?c", "/n"}, {"a.c"}, false, kWildQuery, "a?c", 1.5, "a.c", "*a?c*", Goal::kLines},
      {"label", {"/v:" + label, "/n"}, {label}, false, kLabelQuery, lower_label, 1.5, label, label, Goal::kPlocate},
      {"all", {".", "/n"}, {"."}, false, kTextQuery, ".", 8.0, ".", "/", Goal::kLines},
      // The report stops reading its arguments at /free, so /n goes first.
      // The export shows a free-space row with "Free" where a file has its date;
      // grep_lines writes the lines of the report's own export. The paths plocate
      // reads hold no free-space row.
      {"free", {"/n", "/free"}, {"free"}, true, kFreeQuery, "", 1.5, ".", "", Goal::kLines},
  };
}

// Run after 100 disks were catalogued again: the search reads them live.
Case DirtyCase() {
  return {"selective_dirty", {"zork1", "/n"}, {"zork1"}, false, kTextQuery, "zork1", 0.5, "zork1", "zork1",
          Case::Goal::kPlocate};
}

// The query run to its last row, the rows kept as dorv would list them.
double Query(const std::string& path, const Case& one, std::vector<Listed>& rows) {
  rows.clear();
  auto start = Clock::now();
  // A connection of its own, as a shell would open, with the wildcard function added.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
  sqlite3_create_function(db, "instr_wild", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, InStrWildFunction,
                          nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, one.sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
  if (!one.parameter.empty()) {
    sqlite3_bind_text(statement, 1, one.parameter.data(), static_cast<int>(one.parameter.size()), SQLITE_STATIC);
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    if (Blob(statement, 4) == "F") {
      rows.push_back(FreeRow(Blob(statement, 0), sqlite3_column_int64(statement, 5)));
    } else {
      rows.push_back(RowOf(Blob(statement, 0), Blob(statement, 1), Blob(statement, 2), Blob(statement, 3)));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close_v2(db);
  return Seconds(start) * 1000.0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string first_difference;  // empty while every case agrees

void Compare(const std::string& what, const std::vector<Listed>& dorv, const std::vector<Listed>& query) {
  if (!first_difference.empty()) return;
  for (size_t i = 0; i < std::max(dorv.size(), query.size()); ++i) {
    if (i < dorv.size() && i < query.size() && dorv[i] == query[i]) continue;
    first_difference = what + " row " + std::to_string(i + 1) + ": dorv " +
                       (i < dorv.size() ? Printable(dorv[i]) : "nothing") + ", sqlite " +
                       (i < query.size() ? Printable(query[i]) : "nothing");
    return;
  }
}

// The rows of one disk as cataloguing it again would write them: 60 files and the
// free-space row.
std::vector<store::CatalogueRecord> DiskRows(const std::string& label) {
  SearchCatalogue catalogue(7);
  std::vector<store::CatalogueRecord> rows;
  for (int i = 0; i < 60; ++i) rows.push_back(catalogue.File(label, i));
  rows.push_back(store::FreeSpaceRow(label, 1000));
  return rows;
}

// Each round replaces a disk that holds the same number of rows, on each side a
// disk of its own; the first round is not counted.
void Replace(const std::string& path, int runs, double& store_ms, double& plain_ms) {
  const int rounds = runs + 1;
  std::vector<store::CatalogueRecord> rows = DiskRows("REPLACE");
  auto label_of = [](int disk) { return "REPL" + std::to_string(1000 + disk); };
  auto relabel = [&](const std::string& label) {
    for (auto& row : rows) row.CDISKLABEL = label;
  };
  store::KeyedTableStore store;
  store.Open(path, store::kCatalogueTable, store::CatalogueRecord::Layout(), 1);
  for (int disk = 0; disk < 2 * rounds; ++disk) {
    relabel(label_of(disk));
    store::ReplaceDiskRows(store, 1, label_of(disk), rows);
  }
  bench::PlainSqlite plain(path);
  sqlite3_stmt* remove = plain.Prepare("DELETE FROM CatTable2 WHERE CDISKLABEL = ?1");
  sqlite3_stmt* insert = plain.Prepare(
      "INSERT INTO CatTable2 (CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, CFLAG2) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  std::vector<double> store_times, plain_times;
  for (int round = 0; round < rounds; ++round) {
    std::string store_label = label_of(2 * round), plain_label = label_of(2 * round + 1);
    relabel(store_label);
    auto start = Clock::now();
    store::ReplaceDiskRows(store, 1, store_label, rows);
    if (round > 0) store_times.push_back(Seconds(start) * 1000.0);

    relabel(plain_label);
    store::FixedText<11> key(plain_label);
    start = Clock::now();
    plain.Execute("BEGIN IMMEDIATE");
    sqlite3_bind_blob(remove, 1, key.data(), 11, SQLITE_STATIC);
    plain.Done(remove);
    for (const auto& row : rows) {
      bench::BindRow(insert, row);
      plain.Done(insert);
    }
    plain.Execute("COMMIT");
    if (round > 0) plain_times.push_back(Seconds(start) * 1000.0);
  }
  sqlite3_finalize(remove);
  sqlite3_finalize(insert);
  store_ms = Median(store_times);
  plain_ms = Median(plain_times);
}

// Catalogues 100 of the disks again through the store, one transaction each as
// dorv writes a disk, with rows of their own; one of them gets a ZORK1.COM, so
// that a hit of the selective search lies in rows read live.
void CatalogueDisksAgain(const std::string& path, int disks) {
  store::KeyedTableStore store;
  store.Open(path, store::kCatalogueTable, store::CatalogueRecord::Layout(), 1);
  constexpr int kDisks = 100;
  for (int k = 0; k < kDisks; ++k) {
    const std::string label = SearchCatalogue::Label(1 + static_cast<int>(static_cast<int64_t>(k) * disks / kDisks));
    SearchCatalogue catalogue(static_cast<uint32_t>(4000 + k));
    std::vector<store::CatalogueRecord> rows;
    for (int i = 0; i < 5 + k % 55; ++i) rows.push_back(catalogue.File(label, i));
    if (k == kDisks / 2) {
      rows.push_back(store::FileRow(label, {"ZORK1", "COM", 87040, " 3-07-94", " 9:30 ", "the great underground"}));
    }
    rows.push_back(store::FreeSpaceRow(label, 1000));
    store::ReplaceDiskRows(store, 1, label, rows);
  }
}

// "NAME.EXT" from the name's 12 bytes, the blanks of each part's padding trimmed.
std::string PathName(std::string_view name) {
  auto trimmed = [](std::string_view part) {
    size_t end = part.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : part.substr(0, end + 1);
  };
  std::string base(trimmed(name.substr(0, 8)));
  std::string_view extension = name.size() > 9 ? trimmed(name.substr(9)) : std::string_view();
  return extension.empty() ? base : base + "." + std::string(extension);
}

// Every row but the free-space rows as /LABEL/NAME.EXT/description (the last
// part left out when there is no description), one a line; how many.
int64_t WritePaths(const std::string& catalogue, const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(catalogue.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT CDISKLABEL, CFILENAME, CFILEDESC FROM CatTable2 WHERE CFLAG1 <> x'46'", -1,
                         &statement, nullptr) != SQLITE_OK) {
    Die(sqlite3_errmsg(db));
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) Die("cannot write " + path);
  int64_t count = 0;
  std::string line;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string label = Blob(statement, 0), name = Blob(statement, 1), description = Blob(statement, 2);
    label.erase(label.find_last_not_of(' ') + 1);
    description.erase(description.find_last_not_of(std::string(" \0", 2)) + 1);
    line = "/" + label + "/" + PathName(name);
    if (!description.empty()) line += "/" + description;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
    ++count;
  }
  sqlite3_finalize(statement);
  sqlite3_close_v2(db);
  if (std::fclose(out) != 0) Die("cannot write " + path);
  return count;
}

int64_t LinesIn(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  int64_t lines = 0;
  while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount() > 0) {
    lines += std::count(buffer.data(), buffer.data() + file.gcount(), '\n');
  }
  return lines;
}

// Whether a process of that command name runs now.
bool ProcessRuns(std::string_view command) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string comm = ReadWhole(std::string("/proc/") + entry->d_name + "/comm");
    if (std::string_view(comm).starts_with(command)) found = true;
  }
  closedir(proc);
  return found;
}

// Keeps plocate's daily updatedb from running while plocate is timed: its cron
// job gives up while this lock is held, and a run already going is waited for.
// A systemd timer is only warned of; stopping it is the machine owner's call.
void HoldOffUpdatedb() {
  static int lock = -1;
  if (lock < 0) {
    lock = ::open("/run/plocate.daily.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);
      lock = -1;
    }
    std::printf("updatedb_cron_held_off: %s\n", lock >= 0 ? "yes" : "no");
    if (std::filesystem::exists("/run/systemd/system") &&
        std::filesystem::exists("/etc/systemd/system/timers.target.wants/plocate-updatedb.timer")) {
      std::printf("# warning: plocate-updatedb.timer is enabled; stop it for the run "
                  "(systemctl stop plocate-updatedb.timer)\n");
    }
  }
  for (bool said = false; ProcessRuns("updatedb"); said = true) {
    if (!said) std::printf("# waiting for a running updatedb to end\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// The files of one size: the catalogue's home, its exports and plocate's database.
struct SizeFiles {
  std::string home, catalogue, export_text, export_free, paths, plocate_db;
};

// The exports grep reads and the database plocate reads, made from the catalogue
// as it is now.
void Export(const SizeFiles& files, const std::vector<std::string>& environment, const std::string& size,
            const std::string& plocate_build, const std::string& errors) {
  auto start = Clock::now();
  Spawn({DORV_PROGRAM, ".", "/n"}, environment, files.export_text, errors);
  std::printf("export_%s_seconds: %.3f\n", size.c_str(), Seconds(start));
  std::printf("export_%s_kib: %lld\n", size.c_str(),
              static_cast<long long>(std::filesystem::file_size(files.export_text) / 1024));
  Spawn({DORV_PROGRAM, "/n", "/free"}, environment, files.export_free, errors);
  start = Clock::now();
  const int64_t paths = WritePaths(files.catalogue, files.paths);
  std::filesystem::remove(files.plocate_db);
  Spawn({plocate_build, "-p", "-l", "no", files.paths, files.plocate_db}, environment, files.home + "/plocate-build.out",
        errors);
  std::printf("plocate_%s_paths: %lld\n", size.c_str(), static_cast<long long>(paths));
  std::printf("plocate_%s_build_seconds: %.3f\n", size.c_str(), Seconds(start));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == bench::kTimeOneFlag) return bench::TimeOne(argc, argv);
  // The peers and dorv are started with this environment; the C locale keeps
  // every byte compared a byte.
  setenv("LC_ALL", "C", 1);
  const Options options = ParseOptions(argc, argv);
  std::string work = options.directory + "/dorv-search-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(work);
  std::printf("directory: %s\n", work.c_str());
  std::printf("sqlite_version: %s\n", sqlite3_libversion());
  std::printf("runs: %d\n", options.runs);
  std::fflush(stdout);
  const std::string grep = testing::LocateProgram("grep");
  const std::string plocate = testing::LocateProgram("plocate");
  const std::string plocate_build = testing::LocateProgram("plocate-build");
  const std::vector<std::string> grep_environment = testing::EnvironmentWith({"LC_ALL=C"});
  HoldOffUpdatedb();

  bench::Goals goals;
  std::string last_catalogue;
  std::map<std::string, double> selective_ms;  // by size
  for (const std::string& size : options.sizes) {
    const int64_t rows = RowsOf(size);
    SizeFiles files;
    files.home = work + "/" + size;
    std::filesystem::create_directories(files.home);
    files.catalogue = files.home + "/dorv-db2.mdb";
    files.export_text = files.home + "/export.txt";
    files.export_free = files.home + "/export-free.txt";
    files.paths = files.home + "/paths.txt";
    files.plocate_db = files.home + "/plocate.db";
    auto start = Clock::now();
    int disks = MakeCatalogue(files.catalogue, rows);
    std::printf("rows_%s: %lld\n", size.c_str(), static_cast<long long>(rows));
    std::printf("build_%s_seconds: %.3f\n", size.c_str(), Seconds(start));
    const double bytes_per_row =
        static_cast<double>(std::filesystem::file_size(files.catalogue)) / static_cast<double>(rows);
    std::printf("%s_bytes_per_row: %.1f\n", size.c_str(), bytes_per_row);
    if (size == "1m") goals.Check("1m_bytes_per_row_at_most_480", bytes_per_row <= 480);
    std::fflush(stdout);

    const std::vector<std::string> environment =
        testing::EnvironmentWith({"DORV_HOME=" + files.home, "TZ=UTC", "LC_ALL=C"});
    const std::string output = files.home + "/dorv.out", errors = files.home + "/stderr";
    const std::string grep_output = files.home + "/grep.out", lines_output = files.home + "/grep-lines.out";
    const std::string plocate_output = files.home + "/plocate.out";
    Export(files, environment, size, plocate_build, errors);
    const bool lines_goals = size == "1m" || size == "3m";

    long size_peak = 0;
    std::vector<Case> cases = Cases(SearchCatalogue::Label(disks / 2 + 1));
    cases.push_back(DirtyCase());
    for (const Case& one : cases) {
      if (std::string(one.name) == "selective_dirty") {
        CatalogueDisksAgain(files.catalogue, disks);
        Export(files, environment, size, plocate_build, errors);
      }
      std::vector<std::string> dorv_argv = {DORV_PROGRAM};
      dorv_argv.insert(dorv_argv.end(), one.dorv.begin(), one.dorv.end());
      std::vector<std::string> grep_argv = {grep, "-i", "-c"};
      grep_argv.insert(grep_argv.end(), one.grep.begin(), one.grep.end());
      grep_argv.push_back(files.export_text);
      const std::vector<std::string> lines_argv = {grep, "-i", one.grep_lines,
                                                   one.free_report ? files.export_free : files.export_text};
      const std::vector<std::string> plocate_argv = {plocate, "-d", files.plocate_db, "-i", one.plocate};

      std::vector<double> dorv_ms, grep_ms, lines_ms, plocate_ms, sqlite_ms;
      std::vector<Listed> query_rows;
      long peak = 0;
      HoldOffUpdatedb();
      for (int run = 0; run <= options.runs; ++run) {
        Run dorv = Spawn(dorv_argv, environment, output, errors);
        Run grepped = Spawn(grep_argv, grep_environment, grep_output, errors);
        Run lines = Spawn(lines_argv, grep_environment, lines_output, errors);
        Run located;
        if (!one.plocate.empty()) located = Spawn(plocate_argv, grep_environment, plocate_output, errors);
        double queried = Query(files.catalogue, one, query_rows);
        if (run == 0) continue;
        dorv_ms.push_back(dorv.ms);
        grep_ms.push_back(grepped.ms);
        lines_ms.push_back(lines.ms);
        plocate_ms.push_back(located.ms);
        sqlite_ms.push_back(queried);
        peak = std::max(peak, dorv.peak_kib);
      }
      std::vector<Listed> listed = ParseListing(output, one.free_report);
      std::string what = std::string(one.name) + "_" + size;
      Compare(what, listed, query_rows);
      // Its paths leave the free-space rows out, which a label search lists too.
      const auto hits = std::count_if(query_rows.begin(), query_rows.end(),
                                      [](const Listed& row) { return std::string_view(row.data() + 23, 4) != "Free"; });
      if (!one.plocate.empty() && first_difference.empty() && LinesIn(plocate_output) != hits) {
        first_difference = what + ": plocate found " + std::to_string(LinesIn(plocate_output)) + " paths for " +
                           std::to_string(hits) + " rows";
      }

      const double ms = Median(dorv_ms);
      double ratio = ms / Median(grep_ms);
      const double lines_ratio = ms / Median(lines_ms);
      std::printf("%s_rows: %zu\n", what.c_str(), query_rows.size());
      std::printf("%s_grep_lines: %s", what.c_str(), ReadWhole(grep_output).c_str());
      std::printf("%s_ms: %.1f\n", what.c_str(), ms);
      std::printf("%s_grep_ms: %.1f\n", what.c_str(), Median(grep_ms));
      std::printf("%s_grep_lines_ms: %.1f\n", what.c_str(), Median(lines_ms));
      std::printf("%s_sqlite_ms: %.1f\n", what.c_str(), Median(sqlite_ms));
      std::printf("%s_ratio: %.3f\n", what.c_str(), ratio);
      std::printf("%s_lines_ratio: %.3f\n", what.c_str(), lines_ratio);
      double plocate_ratio = 0;
      if (!one.plocate.empty()) {
        plocate_ratio = ms / Median(plocate_ms);
        std::printf("%s_plocate_ms: %.1f\n", what.c_str(), Median(plocate_ms));
        std::printf("%s_plocate_ratio: %.3f\n", what.c_str(), plocate_ratio);
      }
      std::printf("%s_peak_kib: %ld\n", what.c_str(), peak);
      std::fflush(stdout);
      char goal[96];
      std::snprintf(goal, sizeof goal, "%s_ratio_at_most_%g", what.c_str(), one.goal_ratio);
      goals.Check(goal, ratio <= one.goal_ratio);
      if (one.goal == Case::Goal::kPlocate) goals.Check(what + "_plocate_ratio_at_most_1.5", plocate_ratio <= 1.5);
      if (one.goal == Case::Goal::kLines && lines_goals) {
        goals.Check(what + "_lines_ratio_at_most_1.1", lines_ratio <= 1.1);
      }
      if (std::string(one.name) == "selective") selective_ms[size] = ms;
      size_peak = std::max(size_peak, peak);
    }
    goals.Check("peak_" + size + "_at_most_65536_kib", size_peak <= 65536);
    last_catalogue = files.catalogue;
  }
  if (selective_ms.count("1m") && selective_ms.count("10m")) {
    const double growth = selective_ms["10m"] / selective_ms["1m"];
    std::printf("selective_growth: %.3f\n", growth);
    goals.Check("selective_growth_at_most_2", growth <= 2.0);
  }
  std::printf("agree: %s\n", first_difference.empty() ? "yes" : ("no, " + first_difference).c_str());

  double store_ms = 0, plain_ms = 0;
  Replace(last_catalogue, options.runs, store_ms, plain_ms);
  std::printf("replace_ms: %.3f\n", store_ms);
  std::printf("replace_plain_ms: %.3f\n", plain_ms);
  std::printf("replace_ratio: %.3f\n", store_ms / plain_ms);
  goals.Check("replace_ratio_at_most_3", store_ms / plain_ms <= 3.0);
  std::printf("goals: %d of %d hold\n", goals.held, goals.total);
  if (!options.keep) std::filesystem::remove_all(work);
  return 0;
}
