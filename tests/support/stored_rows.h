// The rows of CatTable2 as the file holds them, read straight through SQLite, to
// check what a run left behind.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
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

struct SourceRow {
  std::string source;
  int64_t device = 0, inode = 0, size = 0, mtime = 0;
  std::optional<int64_t> head;
  std::string catalogued;
};

// The rows of DiskSources by label (its 11 bytes as stored). Throws when the file
// or the table cannot be read.
inline std::map<std::string, SourceRow> StoredSources(const std::string& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + database);
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT CDISKLABEL, SOURCE, DEVICE, INODE, SIZE, MTIME, HEAD, CATALOGUED FROM DiskSources",
                         -1, &query, nullptr) != SQLITE_OK) {
    std::string error = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(database + ": " + error);
  }
  auto blob = [&](int column) {
    auto bytes = static_cast<const char*>(sqlite3_column_blob(query, column));
    return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(query, column)));
  };
  std::map<std::string, SourceRow> rows;
  std::string error;
  int rc = SQLITE_DONE;
  while (error.empty() && (rc = sqlite3_step(query)) == SQLITE_ROW) {
    // Host paths need not be text.
    if (sqlite3_column_type(query, 1) != SQLITE_BLOB) error = "SOURCE is not a BLOB";
    SourceRow& row = rows[blob(0)];
    row = SourceRow{blob(1), sqlite3_column_int64(query, 2), sqlite3_column_int64(query, 3),
                    sqlite3_column_int64(query, 4), sqlite3_column_int64(query, 5), std::nullopt, blob(7)};
    if (sqlite3_column_type(query, 6) != SQLITE_NULL) row.head = sqlite3_column_int64(query, 6);
  }
  if (error.empty() && rc != SQLITE_DONE) error = sqlite3_errmsg(db);
  sqlite3_finalize(query);
  sqlite3_close(db);
  if (!error.empty()) throw std::runtime_error(database + ": " + error);
  return rows;
}

// The label's row of DiskSources, if it has one.
inline std::optional<SourceRow> StoredSource(const std::string& database, std::string label) {
  label.resize(11, ' ');
  const auto rows = StoredSources(database);
  const auto row = rows.find(label);
  if (row == rows.end()) return std::nullopt;
  return row->second;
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
