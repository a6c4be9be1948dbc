// The keyed table store against plain SQLite on a synthetic catalogue of a million
// rows: the build rate, the walk of the FileName index, the replacement of one
// disk's rows, and the walk's peak memory at 100,000 and at 1,000,000 rows.
//
//   store_bench [--rows N] [--dir DIRECTORY]
//
// Prints "name: value" lines. The directory should be on a disk file system (not
// tmpfs); the default is $TMPDIR or /var/tmp.
#include <sqlite3.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/plain_sqlite.h"
#include "bench/synthetic_catalogue.h"
#include "store/catalogue_record.h"
#include "store/keyed_table.h"
#include "store/open_catalogue.h"
#include "store/replace_disk_rows.h"

namespace {

using namespace dorv;
using bench::Clock;
using bench::Die;
using bench::Seconds;
using Column = store::CatalogueColumn;

using Plain = bench::PlainSqlite;

// Builds the catalogue through the store in one transaction; rows per second.
double Build(const std::string& path, int64_t rows) {
  std::filesystem::remove(path);
  store::KeyedTableStore store;
  int16_t handle = store.NextHandle();
  store.Open(path, store::kCatalogueTable, store::CatalogueRecord::Layout(), handle);
  store::BuildCatalogueIndexesQuietly(store, handle);
  auto start = Clock::now();
  store::Transaction transaction(store, handle);
  bench::SyntheticCatalogue catalogue;
  catalogue.Generate(rows, [&](const store::CatalogueRecord& record) { store.Insert(handle, record); });
  transaction.Commit();
  return static_cast<double>(rows) / Seconds(start);
}

// Walks the FileName index through the store; returns the seconds, counts rows.
double StoreWalk(const std::string& path, int64_t& rows, uint64_t& check) {
  store::KeyedTableStore store;
  store.Open(path, store::kCatalogueTable, store::CatalogueRecord::Layout(), 1);
  auto start = Clock::now();
  store.SelectIndex(1, "FileName");
  store::CatalogueRecord record;
  rows = 0;
  check = 0;
  for (store.MoveFirst(1); !store.EndOfTable(1); store.MoveNext(1)) {
    store.Retrieve(1, record);
    check += static_cast<unsigned char>(record.CFILENAME.data()[0]) + static_cast<uint64_t>(record.CFILESIZE);
    ++rows;
  }
  return Seconds(start);
}

double PlainWalk(const std::string& path, int64_t& rows, uint64_t& check) {
  Plain plain(path);
  auto start = Clock::now();
  sqlite3_stmt* statement =
      plain.Prepare("SELECT CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, CFLAG2 "
                    "FROM CatTable2 INDEXED BY FileName ORDER BY CFILENAME, rowid");
  rows = 0;
  check = 0;
  char row[store::CatalogueRecord::kRowLength];
  while (sqlite3_step(statement) == SQLITE_ROW) {
    size_t offset = 0;
    // The SELECT names the columns in declared order.
    for (size_t column = 0; column < 8; ++column) {
      int field = static_cast<int>(column);
      if (column == Column::kFileSize || column == Column::kFlag2) {
        int64_t value = sqlite3_column_int64(statement, field);
        size_t width = column == Column::kFileSize ? 4 : 2;
        std::memcpy(row + offset, &value, width);
        offset += width;
        continue;
      }
      auto bytes = static_cast<const char*>(sqlite3_column_blob(statement, field));
      size_t length = static_cast<size_t>(sqlite3_column_bytes(statement, field));
      std::memcpy(row + offset, bytes, length);
      offset += length;
    }
    int32_t size;
    std::memcpy(&size, row + 23, 4);
    check += static_cast<unsigned char>(row[11]) + static_cast<uint64_t>(size);
    ++rows;
  }
  sqlite3_finalize(statement);
  return Seconds(start);
}

// The rows of one disk, as cataloguing it again would write them.
std::vector<store::CatalogueRecord> DiskRows(const std::string& label, int files) {
  bench::SyntheticCatalogue catalogue(7);
  std::vector<store::CatalogueRecord> rows;
  for (int i = 0; i < files; ++i) rows.push_back(catalogue.File(label, i));
  rows.push_back(catalogue.FreeSpace(label));
  return rows;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Replace(const std::string& path, double& store_ms, double& plain_ms) {
  constexpr int kRounds = 21;
  // Disks of the synthetic catalogue are replaced by 60 files and a free-space row.
  std::vector<store::CatalogueRecord> rows = DiskRows(bench::SyntheticCatalogue::Label(1), 60);
  std::vector<double> store_times, plain_times;

  store::KeyedTableStore store;
  store.Open(path, store::kCatalogueTable, store::CatalogueRecord::Layout(), 1);
  Plain plain(path);
  sqlite3_stmt* remove = plain.Prepare("DELETE FROM CatTable2 WHERE CDISKLABEL = ?1");
  sqlite3_stmt* insert = plain.Prepare(
      "INSERT INTO CatTable2 (CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, CFLAG2) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");

  // First give every disk that will be replaced the 61 rows, so that each timed
  // replacement deletes 61 rows and inserts 61.
  for (int disk = 100; disk < 100 + 2 * kRounds; ++disk) {
    std::string label = bench::SyntheticCatalogue::Label(disk);
    for (auto& row : rows) row.CDISKLABEL = label;
    store::ReplaceDiskRows(store, 1, label, rows);
  }

  for (int round = 0; round < kRounds; ++round) {
    std::string store_label = bench::SyntheticCatalogue::Label(100 + 2 * round);
    std::string plain_label = bench::SyntheticCatalogue::Label(101 + 2 * round);
    for (auto& row : rows) row.CDISKLABEL = store_label;
    store::CatalogueRecord key;

    auto start = Clock::now();
    store::ReplaceDiskRows(store, 1, store_label, rows);
    store_times.push_back(Seconds(start) * 1000.0);

    for (auto& row : rows) row.CDISKLABEL = plain_label;
    key.CDISKLABEL = plain_label;
    start = Clock::now();
    plain.Execute("BEGIN IMMEDIATE");
    sqlite3_bind_blob(remove, 1, key.CDISKLABEL.data(), 11, SQLITE_STATIC);
    plain.Done(remove);
    for (const auto& row : rows) {
      bench::BindRow(insert, row);
      plain.Done(insert);
    }
    plain.Execute("COMMIT");
    plain_times.push_back(Seconds(start) * 1000.0);
  }
  sqlite3_finalize(remove);
  sqlite3_finalize(insert);
  store_ms = Median(store_times);
  plain_ms = Median(plain_times);
}

// The peak resident size of this process so far, from the kernel's high-water mark.
long PeakKib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
  }
  std::fclose(status);
  return kib;
}

// The walk in a fresh process, so that its peak resident size is the walk's own.
long WalkPeakKib(const std::string& path) {
  std::string command = "/proc/" + std::to_string(getpid()) + "/exe --walk-only '" + path + "'";
  FILE* child = popen(command.c_str(), "r");
  if (!child) Die("cannot start the walk");
  long kib = -1;
  if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  if (pclose(child) != 0 || kib < 0) Die("walk failed");
  return kib;
}

std::string FileSystemOf(const std::string& directory) {
  struct statfs info{};
  if (statfs(directory.c_str(), &info) != 0) return "unknown";
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x01021994: return "tmpfs (use --dir on a disk file system)";
    case 0xEF53: return "ext2/3/4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    default: return "other";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The child that measures a walk's peak memory in a fresh process.
  if (argc == 3 && std::string(argv[1]) == "--walk-only") {
    int64_t walked = 0;
    uint64_t check = 0;
    StoreWalk(argv[2], walked, check);
    std::printf("%ld\n", PeakKib());
    return walked > 0 ? 0 : 1;
  }
  const bench::BenchOptions options = bench::ParseOptions(argc, argv);
  const int64_t rows = options.rows;
  const std::string& directory = options.directory;
  std::string work = directory + "/dorv-store-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(work);
  std::printf("directory: %s (%s)\n", work.c_str(), FileSystemOf(work).c_str());
  std::printf("sqlite_version: %s\n", sqlite3_libversion());

  std::string small = work + "/small.mdb";
  std::string large = work + "/dorv-db2.mdb";
  Build(small, rows / 10);
  double rate = Build(large, rows);
  std::printf("rows: %lld\n", static_cast<long long>(rows));
  std::printf("build_rows_per_second: %.0f\n", rate);
  std::fflush(stdout);

  // Alternate the two sides and keep each one's best, so neither gets a colder cache.
  double store_seconds = 1e9, plain_seconds = 1e9;
  int64_t store_rows = 0, plain_rows = 0;
  uint64_t store_check = 0, plain_check = 0;
  for (int round = 0; round < 2; ++round) {
    plain_seconds = std::min(plain_seconds, PlainWalk(large, plain_rows, plain_check));
    store_seconds = std::min(store_seconds, StoreWalk(large, store_rows, store_check));
  }
  if (store_rows != plain_rows || store_check != plain_check) Die("the two walks read different rows");
  std::printf("walk_store_seconds: %.3f\n", store_seconds);
  std::printf("walk_sqlite_seconds: %.3f\n", plain_seconds);
  std::printf("walk_ratio: %.3f\n", store_seconds / plain_seconds);
  std::fflush(stdout);

  double store_ms = 0, plain_ms = 0;
  Replace(large, store_ms, plain_ms);
  std::printf("replace_store_ms: %.3f\n", store_ms);
  std::printf("replace_sqlite_ms: %.3f\n", plain_ms);
  std::printf("replace_ratio: %.3f\n", store_ms / plain_ms);

  long small_kib = WalkPeakKib(small);
  long large_kib = WalkPeakKib(large);
  std::printf("walk_peak_kib_%lld: %ld\n", static_cast<long long>(rows / 10), small_kib);
  std::printf("walk_peak_kib_%lld: %ld\n", static_cast<long long>(rows), large_kib);
  std::printf("walk_peak_ratio: %.3f\n", static_cast<double>(large_kib) / static_cast<double>(small_kib));
  std::filesystem::remove_all(work);
  return 0;
}
