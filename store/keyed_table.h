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
#include "store/transaction.h"

struct sqlite3_stmt;

namespace dorv::store {

namespace detail {
class Connection;
class TableCursor;
struct StoreAccess;
}  // namespace detail

// kReadOnly: the file must exist and hold the table; nothing is ever written to it.
// kStaged: read and write a file that exists and that no other program opens (one
// built under a name of its own): its rollback journal stays in memory, since a run
// that dies throws the file away whole; the file itself stays in rollback-journal
// mode and is synced at each commit. Its page cache is larger (64 MB), for building
// it whole.
enum class Access { kReadWrite, kReadOnly, kStaged };

// A row as it lies in the store, seen without copying. Columns count from 0 in
// declared order; Text gives the stored bytes, Integer the value clamped to the
// column's width as a retrieve gives it.
class RowView {
 public:
  RowView(sqlite3_stmt* statement, const RecordLayout& layout) : statement_(statement), layout_(&layout) {}
  std::string_view Text(size_t column) const;
  int64_t Integer(size_t column) const;

 private:
  sqlite3_stmt* statement_;
  const RecordLayout* layout_;
};

// Rows for which a filter answers false are passed over by moves and seeks.
using RowFilter = std::function<bool(const RowView&)>;

inline constexpr int kBusyTimeoutMs = 5000;

// An index a table is opened with: its name, the column (matched ignoring ASCII
// case) and whether equal keys are allowed.
struct IndexDeclaration {
  std::string_view name;
  std::string_view column;
  bool duplicates_allowed;
};
// Told of each index just before its statement runs.
using BeforeIndex = std::function<void(const IndexDeclaration&)>;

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
  //
  // A path that exists and is not a regular file is a failure before it is opened;
  // so is a table that lacks a declared column.
  bool Open(const std::string& path, const std::string& table, const RecordLayout& columns, int16_t handle,
            Access access = Access::kReadWrite);

  // Open for reading and writing, and the indexes made sure of: when the table or
  // any of the indexes is missing, the table and all the indexes are created in
  // one transaction, each only if not there yet, so that a copy doing the same at
  // the same time does no harm and a kill leaves all or nothing. before_index is
  // called before each index's statement of that transaction, and not at all when
  // nothing was missing (nothing is then written). Returns true when it created
  // the table.
  bool Open(const std::string& path, const std::string& table, const RecordLayout& columns, int16_t handle,
            std::span<const IndexDeclaration> indexes, const BeforeIndex& before_index = {});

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
  // Removes every row whose key in the selected index equals the key (padded as a
  // seek pads it), as a seek-and-delete loop would, in one statement; no row is
  // current afterwards. Filters do not apply.
  void DeleteEqual(int16_t handle, std::string_view key);
  int32_t RowCount(int16_t handle);

  // Ends the read of every walk and keeps its place, as a change would; the next
  // move resumes just past the current row. Outside a transaction no lock is then
  // held, so another copy of the program can write while this one waits for a key.
  void ParkWalks();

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
  friend struct detail::StoreAccess;
  detail::TableCursor& TableOf(int16_t handle) const;
  void CheckHandleFree(const std::string& file, int16_t handle) const;
  std::shared_ptr<detail::Connection> ConnectionFor(const std::string& file, Access access);
  bool OpenTable(const std::string& path, const std::string& table, const RecordLayout& columns, int16_t handle,
                 Access access, std::span<const IndexDeclaration> indexes, const BeforeIndex& before_index);

  std::map<int16_t, std::unique_ptr<detail::TableCursor>> tables_;
  std::map<std::string, std::weak_ptr<detail::Connection>> connections_;
};

}  // namespace dorv::store
