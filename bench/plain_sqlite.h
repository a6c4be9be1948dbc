// Plain SQLite on a catalogue file, for the reference side of a benchmark's ratio.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "bench/bench_support.h"
#include "store/catalogue_record.h"
#include "store/keyed_table.h"

namespace dorv::bench {

// Binds a catalogue row to the eight parameters of an INSERT into CatTable2, in
// declared column order; the row must outlive the step.
inline void BindRow(sqlite3_stmt* insert, const store::CatalogueRecord& row) {
  sqlite3_bind_blob(insert, 1, row.CDISKLABEL.data(), 11, SQLITE_STATIC);
  sqlite3_bind_blob(insert, 2, row.CFILENAME.data(), 12, SQLITE_STATIC);
  sqlite3_bind_int64(insert, 3, row.CFILESIZE);
  sqlite3_bind_blob(insert, 4, row.CFILEDATE.data(), 8, SQLITE_STATIC);
  sqlite3_bind_blob(insert, 5, row.CFILETIME.data(), 6, SQLITE_STATIC);
  sqlite3_bind_blob(insert, 6, row.CFILEDESC.data(), 200, SQLITE_STATIC);
  sqlite3_bind_blob(insert, 7, row.CFLAG1.data(), 1, SQLITE_STATIC);
  sqlite3_bind_int64(insert, 8, row.CFLAG2);
}

class PlainSqlite {
 public:
  explicit PlainSqlite(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db_));
    sqlite3_busy_timeout(db_, store::kBusyTimeoutMs);
  }
  ~PlainSqlite() { sqlite3_close_v2(db_); }
  PlainSqlite(const PlainSqlite&) = delete;
  PlainSqlite& operator=(const PlainSqlite&) = delete;

  // The caller finalizes the statement.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db_));
    return statement;
  }
  void Execute(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db_));
  }
  // Steps a statement that returns no rows, then resets it for the next use.
  void Done(sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) Die(sqlite3_errmsg(db_));
    sqlite3_reset(statement);
  }
  int64_t Count(const char* table) {
    std::string sql = std::string("SELECT count(*) FROM \"") + table + "\"";
    sqlite3_stmt* statement = Prepare(sql.c_str());
    if (sqlite3_step(statement) != SQLITE_ROW) Die(sqlite3_errmsg(db_));
    int64_t count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace dorv::bench
