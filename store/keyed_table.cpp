/*
 * Maps 16-bit handles to table cursors that share database connections, and creates the declared
 * table and indexes where they are missing. An open resolves the host path, checks the handle,
 * finds or makes the connection and tests the schema in one read; the write path is taken only if
 * something is missing. Later calls look up the handle and pass the work to its cursor. The store
 * holds its connections by weak reference, so they live as long as the cursors that own them.
 */
#include "store/keyed_table.h"

#include <sqlite3.h>

#include <utility>

#include "platform/host_path.h"
#include "store/connection.h"
#include "store/table_cursor.h"

namespace dorv::store {

using detail::Connection;
using detail::Quoted;
using detail::TableCursor;

namespace {

// Each statement says IF NOT EXISTS, so a half-complete schema is filled in and what is there
// stays. before_index is told of every declared index, even one that already exists.
void CreateSchema(Connection& connection, const std::string& table, const RecordLayout& columns,
                  std::span<const IndexDeclaration> indexes, const BeforeIndex& before_index) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + Quoted(table) + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ", ";
    sql += Quoted(columns[i].name) + (columns[i].type == ColumnType::kText ? " BLOB" : " INTEGER");
  }
  connection.Execute(sql + ")");
  for (const IndexDeclaration& index : indexes) {
    // The declared spelling of the column goes into the SQL, whatever case the index declaration
    // used.
    const ColumnDeclaration& column = columns[detail::ColumnNamed(connection, columns, index.column)];
    if (before_index) before_index(index);
    connection.Execute(std::string(index.duplicates_allowed ? "CREATE INDEX" : "CREATE UNIQUE INDEX") +
                       " IF NOT EXISTS " + Quoted(index.name) + " ON " + Quoted(table) + " (" +
                       Quoted(column.name) + ")");
  }
}

// A read of its own for the statements of its scope, unless one is open already;
// ended at the scope's end, as a failure unwinds too.
class SharedRead {
 public:
  explicit SharedRead(Connection& connection) : connection_(connection) {
    // began_ stays false here, so the destructor leaves the caller's transaction open.
    if (connection_.in_transaction()) return;
    connection_.Execute("BEGIN");
    began_ = true;
  }
  ~SharedRead() {
    if (!began_) return;
    sqlite3* db = connection_.db();
    // Plain sqlite3_exec, since a destructor must not throw. A failed COMMIT can leave the
    // transaction open, which autocommit still being off shows; it is then rolled back so that the
    // connection is free for the next BEGIN.
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK && !sqlite3_get_autocommit(db)) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  SharedRead(const SharedRead&) = delete;
  SharedRead& operator=(const SharedRead&) = delete;

 private:
  Connection& connection_;
  bool began_ = false;
};

// Creates what is missing under the write lock, where the answer to "is it there"
// cannot change before the creation. Returns true when it created the table.
bool EnsureSchema(Connection& connection, const std::string& table, const RecordLayout& columns,
                  std::span<const IndexDeclaration> indexes, const BeforeIndex& before_index) {
  auto complete = [&] { return connection.SchemaHasAll(table, indexes); };
  // An existing complete table is opened without writing anything.
  if (complete()) return false;
  if (connection.access() == Access::kReadOnly) connection.Fail("no such table: " + table);
  connection.BeforeChange();
  bool own_transaction = !connection.in_transaction();
  // IMMEDIATE takes the write lock at once; a plain BEGIN would take it at the first write, after
  // the table had been looked for.
  if (own_transaction) connection.Execute("BEGIN IMMEDIATE");
  try {
    // Asked again under the lock, as another program may have made the table since the first
    // check. False when only an index was missing.
    bool created = !connection.SchemaHas("table", table);
    CreateSchema(connection, table, columns, indexes, before_index);
    if (own_transaction) connection.Execute("COMMIT");
    return created;
  } catch (...) {
    // SQLite ends the transaction itself on some errors, and a ROLLBACK would then fail.
    if (own_transaction && connection.in_transaction()) {
      try {
        connection.Execute("ROLLBACK");
      } catch (const StoreFailure&) {
        // Closing the database rolls back what is left.
      }
    }
    throw;
  }
}

}  // namespace

std::string_view RowView::Text(size_t column) const {
  // Field 0 of the statement is not a declared column, so column 0 is field 1.
  int field = static_cast<int>(column + 1);
  auto bytes = static_cast<const char*>(sqlite3_column_blob(statement_, field));
  // SQLite gives a null pointer for NULL and for an empty blob; both become an empty view. The
  // view is good only until the statement moves on, is reset or is finalized.
  return std::string_view(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement_, field)));
}

int64_t RowView::Integer(size_t column) const {
  int64_t stored = sqlite3_column_int64(statement_, static_cast<int>(column + 1));
  // A column past the layout has no declared width and is returned unclamped.
  return column < layout_->size() ? ClampToWidth(stored, (*layout_)[column].width) : stored;
}

KeyedTableStore::KeyedTableStore() = default;

KeyedTableStore::~KeyedTableStore() { CloseAll(); }

// With 1, 2 and 4 in use this gives 3. The loop stops at INT16_MAX so that the increment cannot
// overflow, and the test after it tells a free last handle from a full table.
int16_t KeyedTableStore::NextHandle() const {
  int16_t handle = 1;
  while (tables_.count(handle) && handle < INT16_MAX) ++handle;
  if (tables_.count(handle)) throw StoreFailure("", "no free table handle");
  return handle;
}

TableCursor& KeyedTableStore::TableOf(int16_t handle) const {
  auto found = tables_.find(handle);
  if (found == tables_.end()) throw StoreFailure("", "table handle " + std::to_string(handle) + " is not open");
  return *found->second;
}

// Must come before OpenTable, which would replace the cursor of a handle in use.
void KeyedTableStore::CheckHandleFree(const std::string& file, int16_t handle) const {
  if (handle < 1) throw StoreFailure(file, "table handle " + std::to_string(handle) + " is not valid");
  if (tables_.count(handle)) throw StoreFailure(file, "table handle " + std::to_string(handle) + " is in use");
}

std::shared_ptr<Connection> KeyedTableStore::ConnectionFor(const std::string& file, Access access) {
  // Indexed by Access, so the order must follow the enum. One file opened under two access modes
  // gets two connections.
  static constexpr const char* kKeyPrefix[] = {"w:", "r:", "s:"};
  std::string key = kKeyPrefix[static_cast<int>(access)] + file;
  std::shared_ptr<Connection> connection = connections_[key].lock();
  if (!connection) {
    connection = std::make_shared<Connection>(file, access);
    connections_[key] = connection;
  }
  return connection;
}

bool KeyedTableStore::OpenTable(const std::string& file, const std::string& table, const RecordLayout& columns,
                                int16_t handle, Access access, std::span<const IndexDeclaration> indexes,
                                const BeforeIndex& before_index) {
  std::shared_ptr<Connection> connection = ConnectionFor(file, access);
  std::unique_ptr<TableCursor> cursor;
  bool created = false;
  {
    // An existing complete table is checked in one read of the file.
    SharedRead read(*connection);
    if (connection->SchemaHasAll(table, indexes)) cursor = std::make_unique<TableCursor>(connection, table, columns);
  }
  // The read above has ended by now, so EnsureSchema can begin a write transaction of its own.
  if (!cursor) {
    created = EnsureSchema(*connection, table, columns, indexes, before_index);
    cursor = std::make_unique<TableCursor>(std::move(connection), table, columns);
  }
  // Stored last: an open that throws leaves the handle free.
  tables_[handle] = std::move(cursor);
  std::erase_if(connections_, [](const auto& entry) { return entry.second.expired(); });
  return created;
}

bool KeyedTableStore::Open(const std::string& path, const std::string& table, const RecordLayout& columns,
                           int16_t handle, Access access) {
  std::string file = platform::HostPathFor(path);
  CheckHandleFree(file, handle);
  return OpenTable(file, table, columns, handle, access, {}, {});
}

bool KeyedTableStore::Open(const std::string& path, const std::string& table, const RecordLayout& columns,
                           int16_t handle, std::span<const IndexDeclaration> indexes,
                           const BeforeIndex& before_index) {
  std::string file = platform::HostPathFor(path);
  CheckHandleFree(file, handle);
  return OpenTable(file, table, columns, handle, Access::kReadWrite, indexes, before_index);
}

void KeyedTableStore::CreateIndex(int16_t handle, const std::string& index, const std::string& column,
                                  bool duplicates_allowed) {
  TableOf(handle).CreateIndex(index, column, duplicates_allowed);
}

void KeyedTableStore::SelectIndex(int16_t handle, const std::string& index) { TableOf(handle).SelectIndex(index); }
void KeyedTableStore::SetFilter(int16_t handle, RowFilter filter) { TableOf(handle).SetFilter(std::move(filter)); }
void KeyedTableStore::MoveFirst(int16_t handle) { TableOf(handle).MoveFirst(); }
void KeyedTableStore::MoveNext(int16_t handle) { TableOf(handle).MoveNext(); }
void KeyedTableStore::SeekEqual(int16_t handle, std::string_view key) { TableOf(handle).SeekEqual(key); }
bool KeyedTableStore::EndOfTable(int16_t handle) const { return TableOf(handle).EndOfTable(); }
void KeyedTableStore::Retrieve(int16_t handle, std::span<char> record) { TableOf(handle).Retrieve(record); }
void KeyedTableStore::Insert(int16_t handle, std::span<const char> record) { TableOf(handle).Insert(record); }
void KeyedTableStore::Delete(int16_t handle) { TableOf(handle).Delete(); }
void KeyedTableStore::DeleteEqual(int16_t handle, std::string_view key) { TableOf(handle).DeleteEqual(key); }
int32_t KeyedTableStore::RowCount(int16_t handle) { return TableOf(handle).RowCount(); }

void KeyedTableStore::ParkWalks() {
  // Searches of a database park with its connection.
  for (auto& entry : tables_) entry.second->shared_connection()->BeforeChange();
}

void KeyedTableStore::Close(int16_t handle) {
  auto found = tables_.find(handle);
  if (found == tables_.end()) return;
  found->second->Park();
  tables_.erase(found);  // the last table of a database closes its connection
  // After the erase, since only then can the closed table's connection have expired.
  std::erase_if(connections_, [](const auto& entry) { return entry.second.expired(); });
}

void KeyedTableStore::CloseAll() {
  while (!tables_.empty()) Close(tables_.begin()->first);
}

}  // namespace dorv::store
