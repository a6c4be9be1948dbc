// The rows of CatTable2 as the file holds them, read straight through SQLite, to
// check what a run left behind.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace dorv::testing {

struct StoredRow {
  std::string label, name;
  int64_t size = 0;
  std::string date, time, description, flag1;
  int64_t flag2 = 0;
  bool operator==(const StoredRow&) const = default;
  auto operator<=>(const StoredRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const StoredRow& row) {
  return out << "{" << row.label << "|" << row.name << "|" << row.size << "|" << row.date << "|" << row.time << "|"
             << row.description.substr(0, 50) << "|" << static_cast<int>(row.flag1.empty() ? -1 : row.flag1[0])
             << "}";
}

// In rowid order; `where` narrows them ("CDISKLABEL = 'WORK'"). The file is
// opened for writing, so that a journal left by a killed run is rolled back first.
// Throws when the file cannot be read.
inline std::vector<StoredRow> StoredRows(const std::string& database, const std::string& where = "") {
  std::vector<StoredRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + database);
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* statement = nullptr;
  const std::string sql =
      "SELECT CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, CFLAG2 FROM CatTable2" +
      (where.empty() ? "" : " WHERE " + where) + " ORDER BY rowid";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::string error = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(database + ": " + error);
  }
  auto blob = [&](int column) {
    auto bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
  };
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    rows.push_back({blob(0), blob(1), sqlite3_column_int64(statement, 2), blob(3), blob(4), blob(5), blob(6),
                    sqlite3_column_int64(statement, 7)});
  }
  std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  if (!error.empty()) throw std::runtime_error(database + ": " + error);
  return rows;
}

// What PRAGMA integrity_check says, its lines joined; "ok" for a sound file.
inline std::string IntegrityCheck(const std::string& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open " + database;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* statement = nullptr;
  std::string result;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK) {
    result = sqlite3_errmsg(db);
  } else {
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      if (!result.empty()) result += "; ";
      result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    if (rc != SQLITE_DONE) result += std::string(result.empty() ? "" : "; ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

}  // namespace dorv::testing
