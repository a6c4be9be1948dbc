// The converter against plain SQLite on a synthetic legacy catalogue of a million
// rows: the converter's whole run (header, opening, the copy with its progress
// line, indexes and search image) against ATTACH and one INSERT ... SELECT, into a
// table whose indexes exist already (convert_ratio), and into the bare table
// followed by the three CREATE INDEX, with the converter's pragmas, in one
// transaction (convert_bulk_ratio). Medians of interleaved rounds.
//
//   convert_bench [--rows N] [--dir DIRECTORY]
//
// Prints "name: value" lines. The directory should be on a disk file system (not
// tmpfs); the default is $TMPDIR or /var/tmp.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/synthetic_catalogue.h"
#include "console/console.h"
#include "converter/converter_program.h"
#include "store/catalogue_record.h"
#include "store/keyed_table.h"
#include "tests/support/fake_console.h"

namespace {

using namespace dorv;
using bench::Clock;
using bench::Die;
using bench::Seconds;

// The rows go in under one transaction, and the FileName index is built only after the commit, in
// one pass over the full table instead of row by row. The index must exist under that name: the
// INDEXED BY clause in ConvertThroughSqlite fails to prepare without it.
void MakeLegacy(const std::string& path, int64_t rows) {
  store::KeyedTableStore store;
  store.Open(path, store::kLegacyCatalogueTable, store::LegacyCatalogueRecord::Layout(), 1);
  store::Transaction transaction(store, 1);
  bench::SyntheticCatalogue catalogue;
  // One record serves for every row, so a field left out of the assignments below would keep the
  // previous row's value.
  store::LegacyCatalogueRecord old_row;
  catalogue.Generate(rows, [&](const store::CatalogueRecord& row) {
    old_row.CDISKLABEL = row.CDISKLABEL.view();
    old_row.CFILENAME = row.CFILENAME.view();
    old_row.CFILESIZE = row.CFILESIZE;
    old_row.CFILEDATE = row.CFILEDATE.view();
    old_row.CFILETIME = row.CFILETIME.view();
    old_row.CFILEDESC = row.CFILEDESC.view();
    old_row.CFLAG1 = row.CFLAG1.view();
    old_row.CFLAG2 = row.CFLAG2;
    store.Insert(1, old_row);
  });
  transaction.Commit();
  store.CreateIndex(1, "FileName", "CFILENAME", true);
}

// The converter's run in a console of memory, from its own directory.
double ConvertThroughStore(const std::string& directory) {
  // Each round must start without the last round's output. On the first round there is nothing to
  // delete, and remove then returns false without throwing.
  std::filesystem::remove(directory + "/DORV-DB2.MDB");
  testing::FakeConsole fake(
      testing::FakeConsoleOptions().ExecutablePath("/usr/local/bin/dorvcnvt").Environment({{"DORV_HOME", directory}}));
  store::KeyedTableStore store;
  int16_t screen_row = 1;
  auto start = Clock::now();
  // The converter may return or leave by throwing ProgramEnd; both paths reach the clock reading
  // below. Whether the rows arrived is settled later by the RowsIn check in main.
  try {
    converter::RunConverter(fake.console, store, screen_row);
  } catch (const console::ProgramEnd&) {
  }
  // Taken before the screen is read back, so the loop over the cells is not timed.
  double seconds = Seconds(start);
  std::string progress;
  for (int column = 1; column <= 40; ++column) progress += static_cast<char>(fake.display.CellAt(12, column).character);
  std::printf("# progress line: %s\n", progress.c_str());
  return seconds;
}

// For statements without parameters or results. A failure ends the whole benchmark with the
// connection's own message.
void Execute(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
}

// The copy as one statement, the rows in the order the converter copies them.
const std::string kCopy =
    "INSERT INTO CatTable2 SELECT CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, "
    "CAST(CFILEDESC || '" +
    std::string(160, ' ') + "' AS BLOB), CFLAG1, CFLAG2 FROM old.CatTable INDEXED BY FileName ORDER BY CFILENAME, rowid";

constexpr const char* kIndexes[] = {
    "CREATE INDEX FileName ON CatTable2 (CFILENAME)",
    "CREATE INDEX VolName ON CatTable2 (CDISKLABEL)",
    "CREATE INDEX DSize ON CatTable2 (CFILESIZE)",
};

// With bulk, the indexes are made after the copy, inside its transaction, under
// the pragmas the converter's staged file has; else they exist before it and the
// pragmas are SQLite's own.
double ConvertThroughSqlite(const std::string& directory, const std::string& name, bool bulk) {
  std::string path = directory + "/" + name;
  std::filesystem::remove(path);
  auto start = Clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    Die(sqlite3_errmsg(db));
  }
  sqlite3_busy_timeout(db, store::kBusyTimeoutMs);
  if (bulk) {
    Execute(db, "PRAGMA journal_mode = MEMORY");
    Execute(db, "PRAGMA cache_size = -4096");
  }
  Execute(db,
          "CREATE TABLE CatTable2 (CDISKLABEL BLOB, CFILENAME BLOB, CFILESIZE INTEGER, CFILEDATE BLOB, "
          "CFILETIME BLOB, CFILEDESC BLOB, CFLAG1 BLOB, CFLAG2 INTEGER)");
  if (!bulk) {
    for (const char* index : kIndexes) Execute(db, index);
  }
  std::string legacy = directory + "/DORV-DB.MDB";
  sqlite3_stmt* attach = nullptr;
  if (sqlite3_prepare_v2(db, "ATTACH ?1 AS old", -1, &attach, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
  sqlite3_bind_text(attach, 1, legacy.c_str(), -1, SQLITE_STATIC);
  if (sqlite3_step(attach) != SQLITE_DONE) Die(sqlite3_errmsg(db));
  sqlite3_finalize(attach);
  Execute(db, "BEGIN IMMEDIATE");
  Execute(db, kCopy);
  if (bulk) {
    for (const char* index : kIndexes) Execute(db, index);
  }
  Execute(db, "COMMIT");
  sqlite3_close_v2(db);
  return Seconds(start);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Opens either result through the store, read-only, so one check covers both the converter's file
// and the plain one.
int64_t RowsIn(const std::string& path) {
  store::KeyedTableStore store;
  store.Open(path, store::kCatalogueTable, store::CatalogueRecord::Layout(), 1, store::Access::kReadOnly);
  return store.RowCount(1);
}

}  // namespace

int main(int argc, char** argv) {
  // The whole run in the C locale, as the search benchmark's peers are.
  setenv("LC_ALL", "C", 1);
  const bench::BenchOptions options = bench::ParseOptions(argc, argv);
  const int64_t rows = options.rows;
  const std::string& directory = options.directory;
  std::string work = directory + "/dorv-convert-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(work);
  std::printf("directory: %s\n", work.c_str());
  MakeLegacy(work + "/DORV-DB.MDB", rows);
  std::printf("rows: %lld\n", static_cast<long long>(rows));
  std::fflush(stdout);

  // The three sides in turn, so that none gets a colder cache; medians.
  constexpr int kRounds = 3;
  std::vector<double> store_seconds, plain_seconds, bulk_seconds;
  for (int round = 0; round < kRounds; ++round) {
    store_seconds.push_back(ConvertThroughStore(work));
    plain_seconds.push_back(ConvertThroughSqlite(work, "plain.mdb", false));
    bulk_seconds.push_back(ConvertThroughSqlite(work, "bulk.mdb", true));
  }
  for (const char* name : {"/DORV-DB2.MDB", "/plain.mdb", "/bulk.mdb"}) {
    if (RowsIn(work + name) != rows) Die(std::string("a conversion lost rows: ") + name);
  }
  const double converted = Median(store_seconds), plain = Median(plain_seconds), bulk = Median(bulk_seconds);
  std::printf("convert_seconds: %.3f\n", converted);
  std::printf("convert_sqlite_seconds: %.3f\n", plain);
  std::printf("convert_sqlite_bulk_seconds: %.3f\n", bulk);
  std::printf("convert_rows_per_second: %.0f\n", static_cast<double>(rows) / converted);
  std::printf("convert_ratio: %.3f\n", converted / plain);
  std::printf("convert_bulk_ratio: %.3f\n", converted / bulk);
  bench::Goals goals;
  goals.Check("convert_ratio_at_most_0.5", converted / plain <= 0.5);
  goals.Check("convert_bulk_ratio_at_most_1.2", converted / bulk <= 1.2);
  std::printf("goals: %d of %d hold\n", goals.held, goals.total);
  std::filesystem::remove_all(work);
  return 0;
}
