// The whole cataloguing job of one large disk against plain SQLite writing the
// same rows: a FAT32 image whose root holds 10,000 files and a DESCRIPT.ION with a
// line for each, a catalogue of a million other rows, and the real dorv run as a
// job without a terminal (screen in memory, Enter for the label from standard
// input, /n so that the listing never waits).
//
//   catalogue_bench [--rows N] [--dir DIRECTORY]
//
// Round 1 catalogues the disk new; rounds 2 to 5 catalogue it again, so that
// the old rows are deleted too. Plain SQLite does the same to a copy of the
// catalogue in each round: one DELETE by label and prepared inserts of the rows
// dorv wrote, in one transaction. Prints "name: value" lines; catalogue_ratio
// (the best of the repeat rounds on each side) must stay at most 2. The
// directory should be on a disk file system (not tmpfs); the default is $TMPDIR
// or /var/tmp.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/plain_sqlite.h"
#include "bench/synthetic_catalogue.h"
#include "store/catalogue_record.h"
#include "store/keyed_table.h"
#include "store/open_catalogue.h"
#include "store/transaction.h"
#include "tests/support/run_program.h"

namespace {

using namespace dorv;
using bench::Clock;
using bench::Die;
using bench::Seconds;

constexpr int kFiles = 10000;
constexpr int kRounds = 5;
// Sorts before every synthetic label (DISK000001 on), so a summary that walks the
// VolName index on to the table's end pays for the whole catalogue.
constexpr const char* kLabel = "BENCH";
constexpr const char* kPaddedLabel = "BENCH      ";

std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%07d.TXT", i);
  return name;
}

std::string Description(int i) { return "Bench file " + std::to_string(i) + " of the big disk"; }

void RunTool(const std::vector<std::string>& argv) {
  testing::ProgramOptions options;
  options.environment = testing::EnvironmentWith({"MTOOLS_SKIP_CHECK=1", "LC_ALL=C"});
  options.capture_stdout = true;
  options.capture_stderr = true;
  testing::ProgramResult result = testing::RunProgram(argv, options);
  if (result.status != 0) Die(argv[0] + " failed: " + result.output);
}

// The files go in with one mcopy call; the description lines are lower case, as
// the old shells wrote them, and in the reverse of the directory's order.
void MakeImage(const std::string& work, const std::string& image) {
  RunTool({testing::LocateProgram("mkfs.fat"), "-C", "-F", "32", "-n", kLabel, image, "131072"});
  std::string files = work + "/files";
  std::filesystem::create_directory(files);
  std::vector<std::string> copy = {testing::LocateProgram("mcopy"), "-i", image};
  for (int i = 0; i < kFiles; ++i) {
    std::string path = files + "/" + FileName(i);
    std::ofstream(path) << i << "\r\n";
    copy.push_back(path);
  }
  std::ofstream descriptions(files + "/DESCRIPT.ION", std::ios::binary);
  for (int i = kFiles - 1; i >= 0; --i) {
    std::string name = FileName(i);
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    descriptions << name << ' ' << Description(i) << "\r\n";
  }
  descriptions.close();
  copy.push_back(files + "/DESCRIPT.ION");
  copy.push_back("::");
  RunTool(copy);
  RunTool({testing::LocateProgram("mattrib"), "-i", image, "+h", "::DESCRIPT.ION"});
  std::filesystem::remove_all(files);
}

// The other disks, through the store, with the indexes dorv would build.
void MakeCatalogue(const std::string& path, int64_t rows) {
  bench::SyntheticCatalogue catalogue;
  bench::WriteCatalogue(path, rows, catalogue);
}

// dorv in a session of its own, so that it has no controlling terminal; standard
// input is the keys file, standard error is kept in a file for a failure.
double RunDorv(const std::string& work, const std::vector<std::string>& environment) {
  std::string keys = work + "/keys", errors = work + "/dorv.stderr";
  std::ofstream(keys, std::ios::binary) << "\r";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, keys.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> argv = {DORV_PROGRAM, "/n"};
  std::vector<char*> arguments, variables;
  for (auto& argument : argv) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  std::vector<std::string> entries = environment;
  for (auto& entry : entries) variables.push_back(entry.data());
  variables.push_back(nullptr);

  auto start = Clock::now();
  pid_t pid;
  int spawned = posix_spawn(&pid, DORV_PROGRAM, &actions, &attributes, arguments.data(), variables.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) Die(std::string("cannot start ") + DORV_PROGRAM + ": " + std::strerror(spawned));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Die("lost the dorv process");
  }
  double seconds = Seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream file(errors);
    std::stringstream text;
    text << file.rdbuf();
    Die("dorv failed (status " + std::to_string(status) + "): " + text.str());
  }
  return seconds;
}

using Database = bench::PlainSqlite;

// One row as its columns hold it, in declared order.
struct Row {
  std::string label, name, date, time, description, flag1;
  int64_t size = 0, flag2 = 0;
};

std::string Blob(sqlite3_stmt* statement, int column) {
  auto bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

std::vector<Row> DiskRows(Database& database) {
  sqlite3_stmt* statement =
      database.Prepare("SELECT CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, CFLAG2 "
                       "FROM CatTable2 WHERE CDISKLABEL = ?1 ORDER BY rowid");
  sqlite3_bind_blob(statement, 1, kPaddedLabel, 11, SQLITE_STATIC);
  std::vector<Row> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    rows.push_back({Blob(statement, 0), Blob(statement, 1), Blob(statement, 3), Blob(statement, 4),
                    Blob(statement, 5), Blob(statement, 6), sqlite3_column_int64(statement, 2),
                    sqlite3_column_int64(statement, 7)});
  }
  sqlite3_finalize(statement);
  return rows;
}

// Every file once with its own description, one free-space row, nothing for the
// description file, and no other disk touched.
void CheckDorvRows(const std::vector<Row>& rows, int64_t total, int64_t other_rows) {
  if (rows.size() != kFiles + 1) Die("dorv wrote " + std::to_string(rows.size()) + " rows for the disk");
  if (total != other_rows + kFiles + 1) Die("the catalogue holds " + std::to_string(total) + " rows");
  std::vector<bool> seen(kFiles, false);
  int free_rows = 0;
  for (const Row& row : rows) {
    if (row.flag1 == "F") {
      ++free_rows;
      continue;
    }
    int number = -1;
    if (std::sscanf(row.name.c_str(), "F%7d.TXT", &number) != 1 || number < 0 || number >= kFiles ||
        row.name != FileName(number) || seen[static_cast<size_t>(number)]) {
      Die("unexpected row name '" + row.name + "'");
    }
    seen[static_cast<size_t>(number)] = true;
    std::string expected = Description(number);
    if (row.description.compare(0, expected.size(), expected) != 0 ||
        row.description.find_first_not_of(' ', expected.size()) != std::string::npos) {
      Die("row " + row.name + " has the description '" + row.description + "'");
    }
  }
  if (free_rows != 1) Die("dorv wrote " + std::to_string(free_rows) + " free-space rows");
}

// The reference: the same rows replaced in one transaction; seconds.
double PlainReplace(const std::string& path, const std::vector<Row>& rows) {
  Database plain(path);
  sqlite3_stmt* remove = plain.Prepare("DELETE FROM CatTable2 WHERE CDISKLABEL = ?1");
  sqlite3_stmt* insert = plain.Prepare(
      "INSERT INTO CatTable2 (CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, CFLAG2) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  auto blob = [](sqlite3_stmt* statement, int column, const std::string& bytes) {
    sqlite3_bind_blob(statement, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
  };
  auto start = Clock::now();
  plain.Execute("BEGIN IMMEDIATE");
  sqlite3_bind_blob(remove, 1, kPaddedLabel, 11, SQLITE_STATIC);
  plain.Done(remove);
  for (const Row& row : rows) {
    blob(insert, 1, row.label);
    blob(insert, 2, row.name);
    sqlite3_bind_int64(insert, 3, row.size);
    blob(insert, 4, row.date);
    blob(insert, 5, row.time);
    blob(insert, 6, row.description);
    blob(insert, 7, row.flag1);
    sqlite3_bind_int64(insert, 8, row.flag2);
    plain.Done(insert);
  }
  plain.Execute("COMMIT");
  double seconds = Seconds(start);
  sqlite3_finalize(remove);
  sqlite3_finalize(insert);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::BenchOptions options = bench::ParseOptions(argc, argv);
  std::string work = options.directory + "/dorv-catalogue-bench-" + std::to_string(getpid());
  std::string home = work + "/home";
  std::filesystem::create_directories(home);
  std::printf("directory: %s\n", work.c_str());
  std::printf("sqlite_version: %s\n", sqlite3_libversion());

  std::string image = work + "/big.img";
  auto start = Clock::now();
  MakeImage(work, image);
  std::printf("files: %d\n", kFiles);
  std::printf("image_seconds: %.3f\n", Seconds(start));
  std::fflush(stdout);

  std::string catalogue = home + "/dorv-db2.mdb";
  std::string plain = work + "/plain.mdb";
  start = Clock::now();
  MakeCatalogue(catalogue, options.rows);
  bench::CopyAndWarm(catalogue, plain);
  std::printf("rows: %lld\n", static_cast<long long>(options.rows));
  std::printf("catalogue_build_seconds: %.3f\n", Seconds(start));
  std::fflush(stdout);

  const std::vector<std::string> environment =
      testing::EnvironmentWith({"DORV_HOME=" + home, "DORV_DRIVE_A=" + image, "TZ=UTC", "LC_ALL=C"});
  std::vector<double> dorv_seconds, plain_seconds;
  for (int round = 0; round < kRounds; ++round) {
    dorv_seconds.push_back(RunDorv(work, environment));
    std::vector<Row> rows;
    {
      Database written(catalogue);
      rows = DiskRows(written);
      CheckDorvRows(rows, written.Count("CatTable2"), options.rows);
    }
    plain_seconds.push_back(PlainReplace(plain, rows));
    Database replaced(plain);
    if (replaced.Count("CatTable2") != options.rows + kFiles + 1) Die("the plain replacement lost rows");
  }
  double dorv_best = *std::min_element(dorv_seconds.begin() + 1, dorv_seconds.end());
  double plain_best = *std::min_element(plain_seconds.begin() + 1, plain_seconds.end());
  double ratio = dorv_best / plain_best;
  std::printf("rows_written: %d\n", kFiles + 1);
  std::printf("catalogue_new_seconds: %.3f\n", dorv_seconds[0]);
  std::printf("sqlite_new_seconds: %.3f\n", plain_seconds[0]);
  std::printf("catalogue_seconds: %.3f\n", dorv_best);
  std::printf("sqlite_replace_seconds: %.3f\n", plain_best);
  std::printf("catalogue_ratio: %.3f\n", ratio);
  std::printf("catalogue_ratio_at_most_2: %s\n", ratio <= 2.0 ? "yes" : "no");
  std::filesystem::remove_all(work);
  return ratio <= 2.0 ? 0 : 1;
}
