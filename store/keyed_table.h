// The keyed table store: named tables of fixed-width rows in SQLite database files,
// reached through 16-bit handles, with named single-column indexes.
//
// A table is an SQLite table of the declared name whose columns carry the declared
// names in declared order: text as a BLOB of exactly its width, integers as
// INTEGER. An index is an SQLite index over one column. Keys order bytewise, rows
// of equal key by rowid, which is insertion order.
//
// A walk (move first / seek, then move next) is one streaming SQLite statement.
// Any change to a database through the store (insert, delete, index, commit,
// rollback) first parks every walk on that database at its current (key, rowid);
// the next move resumes from there with a fresh statement, so a walk stays correct
// while rows are inserted and deleted under it.
//
// Every SQLite error is thrown as StoreFailure. Identifiers in SQL text are only
// those the program declares, quoted; every value is bound.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/record_layout.h"
#include "store/store_failure.h"

struct sqlite3_stmt;

namespace dorv::store {

namespace detail {
class Connection;
class Table;
}  // namespace detail

// kReadOnly: the file must exist and hold the table; nothing is ever written to it.
enum class Access { kReadWrite, kReadOnly };

// A row as it lies in the store, seen without copying. Columns count from 0 in
// declared order; Text gives the stored bytes.
class RowView {
 public:
  explicit RowView(sqlite3_stmt* statement) : statement_(statement) {}
  std::string_view Text(size_t column) const;
  int64_t Integer(size_t column) const;

 private:
  sqlite3_stmt* statement_;
};

// Rows for which a filter answers false are passed over by moves and seeks.
using RowFilter = std::function<bool(const RowView&)>;

inline constexpr int kBusyTimeoutMs = 5000;

class KeyedTableStore {
 public:
  KeyedTableStore();
  ~KeyedTableStore();  // closes all
  KeyedTableStore(const KeyedTableStore&) = delete;
  KeyedTableStore& operator=(const KeyedTableStore&) = delete;

  // The lowest handle from 1 up that is not in use.
  int16_t NextHandle() const;

  // Opens the table under the handle. The file name follows the case rule of the
  // program's files. With kReadWrite, a missing file and a missing table are
  // created; an existing table is opened without writing anything. Returns true
  // when it created the table.
  bool Open(const std::string& path, const std::string& table, const RecordLayout& columns, int16_t handle,
            Access access = Access::kReadWrite);

  // column matches a declared column ignoring ASCII case.
  void CreateIndex(int16_t handle, const std::string& index, const std::string& column, bool duplicates_allowed);
  // Later moves and seeks follow the index; no row is current until the next move.
  void SelectIndex(int16_t handle, const std::string& index);
  void SetFilter(int16_t handle, RowFilter filter);

  void MoveFirst(int16_t handle);
  void MoveNext(int16_t handle);
  // The first row whose key equals the key, blank-padded or cut to the column's
  // width; moving on continues into greater keys. Needs an index over text.
  void SeekEqual(int16_t handle, std::string_view key);
  // True when no row is current: past the end, after a failed seek, before a move.
  bool EndOfTable(int16_t handle) const;

  void Retrieve(int16_t handle, std::span<char> record);
  void Insert(int16_t handle, std::span<const char> record);
  // Removes the current row. A move next goes on with the row after it.
  void Delete(int16_t handle);
  int32_t RowCount(int16_t handle);

  // Closing the last table of a database closes the file; work of a transaction
  // not committed by then is rolled back. Closing a handle not in use does nothing.
  void Close(int16_t handle);
  void CloseAll();

  template <StoreRecord R>
  void Retrieve(int16_t handle, R& record) {
    char row[R::kRowLength];
    Retrieve(handle, std::span<char>(row, R::kRowLength));
    record.ReadRow(std::span<const char>(row, R::kRowLength));
  }
  template <StoreRecord R>
  void Insert(int16_t handle, const R& record) {
    char row[R::kRowLength];
    record.WriteRow(std::span<char>(row, R::kRowLength));
    Insert(handle, std::span<const char>(row, R::kRowLength));
  }

 private:
  friend class Transaction;
  detail::Table& TableOf(int16_t handle) const;

  std::map<int16_t, std::unique_ptr<detail::Table>> tables_;
  std::map<std::string, std::weak_ptr<detail::Connection>> connections_;
};

// Makes the changes to one database a unit, kept whole or not at all: begun on
// construction, rolled back on destruction unless committed. The database is the
// one that holds the handle's table; the transaction covers all its tables.
class Transaction {
 public:
  Transaction(KeyedTableStore& store, int16_t handle);
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;

  void Commit();
  void Rollback();
  bool active() const { return connection_ != nullptr; }

 private:
  std::shared_ptr<detail::Connection> connection_;
};

}  // namespace dorv::store
