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

// One query over the file, stepped row by row; throws on any failure, naming the
// file.
class FileQuery {
 public:
  FileQuery(const std::string& database, const std::string& sql, int open_flags) : database_(database) {
    if (sqlite3_open_v2(database.c_str(), &db_, open_flags, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + database);
    }
    sqlite3_busy_timeout(db_, 10000);
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
      std::string error = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error(database + ": " + error);
    }
  }
  ~FileQuery() {
    sqlite3_finalize(statement_);
    sqlite3_close(db_);
  }
  FileQuery(const FileQuery&) = delete;
  FileQuery& operator=(const FileQuery&) = delete;

  // False after the last row.
  bool Next() {
    const int rc = sqlite3_step(statement_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_));
    return rc == SQLITE_ROW;
  }
  std::string Blob(int column) const {
    auto bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }
  int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
  int Type(int column) const { return sqlite3_column_type(statement_, column); }
  [[noreturn]] void Fail(const std::string& error) const { throw std::runtime_error(database_ + ": " + error); }

 private:
  std::string database_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// In rowid order; `where` narrows them ("CDISKLABEL = 'WORK'"). The file is
// opened for writing, so that a journal left by a killed run is rolled back first.
// Throws when the file cannot be read.
inline std::vector<StoredRow> StoredRows(const std::string& database, const std::string& where = "") {
  FileQuery query(database,
                  "SELECT CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, CFLAG2 FROM CatTable2" +
                      (where.empty() ? "" : " WHERE " + where) + " ORDER BY rowid",
                  SQLITE_OPEN_READWRITE);
  std::vector<StoredRow> rows;
  while (query.Next()) {
    rows.push_back({query.Blob(0), query.Blob(1), query.Integer(2), query.Blob(3), query.Blob(4), query.Blob(5),
                    query.Blob(6), query.Integer(7)});
  }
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
  FileQuery query(database, "SELECT CDISKLABEL, SOURCE, DEVICE, INODE, SIZE, MTIME, HEAD, CATALOGUED FROM DiskSources",
                  SQLITE_OPEN_READONLY);
  std::map<std::string, SourceRow> rows;
  while (query.Next()) {
    // Host paths need not be text.
    if (query.Type(1) != SQLITE_BLOB) query.Fail("SOURCE is not a BLOB");
    SourceRow& row = rows[query.Blob(0)];
    row = SourceRow{query.Blob(1), query.Integer(2), query.Integer(3), query.Integer(4), query.Integer(5),
                    std::nullopt,  query.Blob(7)};
    if (query.Type(6) != SQLITE_NULL) row.head = query.Integer(6);
  }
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
