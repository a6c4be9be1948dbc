#include "store/keyed_table.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "platform/ascii.h"
#include "platform/host_path.h"

namespace dorv::store {
namespace detail {
namespace {

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct ValueDeleter {
  void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
using Value = std::unique_ptr<sqlite3_value, ValueDeleter>;

using platform::EqualIgnoringAsciiCase;

// Identifiers are the program's own declarations; quoting keeps them names.
std::string Quoted(std::string_view identifier) {
  std::string quoted = "\"";
  for (char c : identifier) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

class Connection {
 public:
  Connection(std::string path, Access access) : path_(std::move(path)), access_(access) {
    int flags = access == Access::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw StoreFailure(path_, message);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }

  ~Connection() {
    if (!db_) return;
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& path() const { return path_; }
  Access access() const { return access_; }
  bool in_transaction() const { return !sqlite3_get_autocommit(db_); }

  [[noreturn]] void Fail(std::string_view message) const { throw StoreFailure(path_, message); }

  // The one place where SQLite's answers become failures.
  int Check(int rc) const {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
    Fail(sqlite3_errmsg(db_));
  }

  Statement Prepare(const std::string& sql) const {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                             &statement, nullptr));
    return Statement(statement);
  }

  // Steps a statement once; on an error the statement is reset before the failure.
  int Step(sqlite3_stmt* statement) const {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
    std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(statement);
    Fail(message);
  }

  void Execute(const char* sql) const { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

  void AddTable(Table* table) { tables_.push_back(table); }
  void RemoveTable(Table* table) { std::erase(tables_, table); }
  // Parks every walk before the database changes under it.
  void BeforeChange();

 private:
  std::string path_;
  Access access_;
  sqlite3* db_ = nullptr;
  std::vector<Table*> tables_;
};

class Table {
 public:
  Table(std::shared_ptr<Connection> connection, std::string name, RecordLayout layout, bool& created)
      : connection_(std::move(connection)), name_(std::move(name)), layout_(std::move(layout)) {
    row_length_ = RowLength(layout_);
    column_list_ = "rowid";
    for (const auto& column : layout_) column_list_ += ", " + Quoted(column.name);
    created = false;
    if (!Exists()) {
      if (connection_->access() == Access::kReadOnly) connection_->Fail("no such table: " + name_);
      Create();
      created = true;
    }
    // Preparing the plain walk also checks the declared columns against the file.
    rowid_order_.key_column = kNoKey;
    rowid_order_.first = connection_->Prepare(Select("", "rowid"));
    rowid_order_.resume_greater = connection_->Prepare(Select("WHERE rowid > ?1", "rowid"));
    selected_ = &rowid_order_;
    connection_->AddTable(this);
  }

  ~Table() { connection_->RemoveTable(this); }

  Connection& connection() const { return *connection_; }
  const std::shared_ptr<Connection>& shared_connection() const { return connection_; }

  void CreateIndex(const std::string& index, const std::string& column, bool duplicates_allowed) {
    RequireWritable();
    const ColumnDeclaration& declared = layout_[ColumnNamed(column)];
    connection_->BeforeChange();
    std::string sql = std::string(duplicates_allowed ? "CREATE INDEX " : "CREATE UNIQUE INDEX ") + Quoted(index) +
                      " ON " + Quoted(name_) + " (" + Quoted(declared.name) + ")";
    connection_->Execute(sql.c_str());
  }

  void SelectIndex(const std::string& index) {
    Stop();
    auto found = indexes_.find(Folded(index));
    if (found == indexes_.end()) found = indexes_.emplace(Folded(index), PrepareIndex(index)).first;
    selected_ = &found->second;
  }

  void SetFilter(RowFilter filter) { filter_ = std::move(filter); }

  void MoveFirst() {
    Start(selected_->first.get(), Phase::kFinal);
    Advance();
  }

  void MoveNext() {
    if (!on_row_) return;
    if (parked_) Resume();
    Advance();
  }

  void SeekEqual(std::string_view key) {
    if (selected_->key_column == kNoKey) connection_->Fail("seek on table " + name_ + " without an index");
    const ColumnDeclaration& declared = layout_[selected_->key_column];
    if (declared.type != ColumnType::kText) connection_->Fail("seek on index over a number column of " + name_);
    std::string padded(key.substr(0, std::min(key.size(), declared.width)));
    padded.resize(declared.width, ' ');
    Start(selected_->seek.get(), Phase::kFinal);
    sqlite3_bind_blob(current_, 1, padded.data(), static_cast<int>(padded.size()), SQLITE_TRANSIENT);
    Advance();
    if (on_row_ && StoredText(current_, selected_->key_column) != padded) Stop();
  }

  bool EndOfTable() const { return !on_row_; }

  void Retrieve(std::span<char> record) {
    CheckLength(record.size());
    if (!on_row_ || deleted_) connection_->Fail("no current row in table " + name_);
    if (parked_) {
      std::copy(parked_image_.begin(), parked_image_.end(), record.begin());
    } else {
      ReadRow(current_, record);
    }
  }

  void Insert(std::span<const char> record) {
    RequireWritable();
    CheckLength(record.size());
    if (!insert_) {
      std::string sql = "INSERT INTO " + Quoted(name_) + " (" + column_list_.substr(7) + ") VALUES (";
      for (size_t i = 0; i < layout_.size(); ++i) sql += (i ? ", ?" : "?") + std::to_string(i + 1);
      insert_ = connection_->Prepare(sql + ")");
    }
    connection_->BeforeChange();
    sqlite3_stmt* statement = insert_.get();
    size_t offset = 0;
    for (size_t i = 0; i < layout_.size(); ++i) {
      const ColumnDeclaration& column = layout_[i];
      const char* bytes = record.data() + offset;
      int parameter = static_cast<int>(i + 1);
      if (column.type == ColumnType::kText) {
        sqlite3_bind_blob(statement, parameter, bytes, static_cast<int>(column.width), SQLITE_STATIC);
      } else {
        sqlite3_bind_int64(statement, parameter, ReadInteger(bytes, column.width));
      }
      offset += column.width;
    }
    connection_->Step(statement);
    sqlite3_reset(statement);
  }

  void Delete() {
    RequireWritable();
    if (!on_row_ || deleted_) connection_->Fail("no current row to delete in table " + name_);
    if (!delete_) delete_ = connection_->Prepare("DELETE FROM " + Quoted(name_) + " WHERE rowid = ?1");
    connection_->BeforeChange();  // parks this walk too, so parked_rowid_ is the row
    sqlite3_bind_int64(delete_.get(), 1, parked_rowid_);
    connection_->Step(delete_.get());
    sqlite3_reset(delete_.get());
    deleted_ = true;
  }

  int32_t RowCount() {
    if (!count_) count_ = connection_->Prepare("SELECT count(*) FROM " + Quoted(name_));
    connection_->Step(count_.get());
    int64_t count = sqlite3_column_int64(count_.get(), 0);
    sqlite3_reset(count_.get());
    return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  }

  // Leaves the statement with the current row captured: its key, rowid and image.
  void Park() {
    if (!current_) return;
    if (on_row_ && !parked_) {
      parked_rowid_ = sqlite3_column_int64(current_, 0);
      if (selected_->key_column != kNoKey) {
        parked_key_.reset(sqlite3_value_dup(sqlite3_column_value(current_, KeyField())));
        if (!parked_key_) connection_->Fail("out of memory");
      }
      parked_image_.resize(row_length_);
      ReadRow(current_, parked_image_);
      parked_ = true;
    }
    sqlite3_reset(current_);
    current_ = nullptr;
  }

 private:
  static constexpr size_t kNoKey = static_cast<size_t>(-1);
  // kEqualRun: the rest of the current key's rows; when they end the walk goes on
  // into greater keys. kFinal: the end of the statement is the end of the walk.
  enum class Phase { kEqualRun, kFinal };

  struct IndexStatements {
    size_t key_column = kNoKey;
    Statement first, seek, resume_equal, resume_greater;
  };

  static std::string Folded(std::string_view name) { return platform::AsciiUpperCased(name); }

  int KeyField() const { return static_cast<int>(selected_->key_column + 1); }

  std::string Select(const std::string& where, const std::string& order, const std::string& index = "") const {
    std::string sql = "SELECT " + column_list_ + " FROM " + Quoted(name_);
    if (!index.empty()) sql += " INDEXED BY " + Quoted(index);
    if (!where.empty()) sql += " " + where;
    return sql + " ORDER BY " + order;
  }

  bool Exists() const {
    Statement query = connection_->Prepare(
        "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    sqlite3_bind_text(query.get(), 1, name_.data(), static_cast<int>(name_.size()), SQLITE_STATIC);
    return connection_->Step(query.get()) == SQLITE_ROW;
  }

  void Create() {
    std::string sql = "CREATE TABLE " + Quoted(name_) + " (";
    for (size_t i = 0; i < layout_.size(); ++i) {
      if (i) sql += ", ";
      sql += Quoted(layout_[i].name) + (layout_[i].type == ColumnType::kText ? " BLOB" : " INTEGER");
    }
    connection_->BeforeChange();
    connection_->Execute((sql + ")").c_str());
  }

  size_t ColumnNamed(std::string_view column) const {
    for (size_t i = 0; i < layout_.size(); ++i) {
      if (EqualIgnoringAsciiCase(layout_[i].name, column)) return i;
    }
    connection_->Fail("no such column: " + std::string(column));
  }

  // Only an index of this table over one declared column can be walked.
  IndexStatements PrepareIndex(const std::string& index) const {
    Statement owner =
        connection_->Prepare("SELECT tbl_name FROM sqlite_schema WHERE type = 'index' AND name = ?1 COLLATE NOCASE");
    sqlite3_bind_text(owner.get(), 1, index.data(), static_cast<int>(index.size()), SQLITE_STATIC);
    if (connection_->Step(owner.get()) != SQLITE_ROW) connection_->Fail("no such index: " + index);
    auto table = reinterpret_cast<const char*>(sqlite3_column_text(owner.get(), 0));
    if (!table || !EqualIgnoringAsciiCase(table, name_)) {
      connection_->Fail("index " + index + " is not an index of table " + name_);
    }
    Statement columns = connection_->Prepare("SELECT name FROM pragma_index_info(?1)");
    sqlite3_bind_text(columns.get(), 1, index.data(), static_cast<int>(index.size()), SQLITE_STATIC);
    std::vector<std::string> names;
    while (connection_->Step(columns.get()) == SQLITE_ROW) {
      auto name = reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 0));
      names.emplace_back(name ? name : "");
    }
    if (names.size() != 1) connection_->Fail("index " + index + " is not over one column");

    IndexStatements statements;
    statements.key_column = ColumnNamed(names.front());
    std::string key = Quoted(layout_[statements.key_column].name);
    std::string order = key + ", rowid";
    statements.first = connection_->Prepare(Select("", order, index));
    statements.seek = connection_->Prepare(Select("WHERE " + key + " >= ?1", order, index));
    statements.resume_equal = connection_->Prepare(Select("WHERE " + key + " = ?1 AND rowid > ?2", order, index));
    statements.resume_greater = connection_->Prepare(Select("WHERE " + key + " > ?1", order, index));
    return statements;
  }

  void Start(sqlite3_stmt* statement, Phase phase) {
    Stop();
    current_ = statement;
    phase_ = phase;
  }

  void Stop() {
    if (current_) sqlite3_reset(current_);
    current_ = nullptr;
    on_row_ = false;
    parked_ = false;
    deleted_ = false;
  }

  void Resume() {
    parked_ = false;
    deleted_ = false;
    if (selected_->key_column == kNoKey) {
      current_ = selected_->resume_greater.get();
      sqlite3_bind_int64(current_, 1, parked_rowid_);
      phase_ = Phase::kFinal;
      return;
    }
    current_ = selected_->resume_equal.get();
    sqlite3_bind_value(current_, 1, parked_key_.get());
    sqlite3_bind_int64(current_, 2, parked_rowid_);
    phase_ = Phase::kEqualRun;
  }

  // Steps to the next row that passes the filter, or to the end.
  void Advance() {
    while (current_) {
      if (connection_->Step(current_) == SQLITE_ROW) {
        if (!filter_ || filter_(RowView(current_))) {
          on_row_ = true;
          return;
        }
        continue;
      }
      sqlite3_reset(current_);
      if (phase_ == Phase::kEqualRun) {
        current_ = selected_->resume_greater.get();
        sqlite3_bind_value(current_, 1, parked_key_.get());
        phase_ = Phase::kFinal;
        continue;
      }
      current_ = nullptr;
    }
    on_row_ = false;
  }

  static std::string_view StoredText(sqlite3_stmt* statement, size_t column) {
    int field = static_cast<int>(column + 1);
    auto bytes = static_cast<const char*>(sqlite3_column_blob(statement, field));
    return std::string_view(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, field)));
  }

  // Stored values that are not of their declared width (written by other tools)
  // are read as text is assigned: cut, or padded with blanks.
  void ReadRow(sqlite3_stmt* statement, std::span<char> record) const {
    size_t offset = 0;
    for (size_t i = 0; i < layout_.size(); ++i) {
      const ColumnDeclaration& column = layout_[i];
      char* out = record.data() + offset;
      if (column.type == ColumnType::kText) {
        std::string_view stored = StoredText(statement, i);
        size_t n = std::min(stored.size(), column.width);
        std::copy_n(stored.data(), n, out);
        std::fill(out + n, out + column.width, ' ');
      } else {
        WriteInteger(out, column.width, sqlite3_column_int64(statement, static_cast<int>(i + 1)));
      }
      offset += column.width;
    }
  }

  void CheckLength(size_t length) const {
    if (length != row_length_) {
      connection_->Fail("record of " + std::to_string(length) + " bytes for table " + name_ + " of " +
                        std::to_string(row_length_));
    }
  }

  void RequireWritable() const {
    if (connection_->access() == Access::kReadOnly) connection_->Fail("table " + name_ + " is open read-only");
  }

  std::shared_ptr<Connection> connection_;
  std::string name_;
  RecordLayout layout_;
  size_t row_length_ = 0;
  std::string column_list_;

  Statement insert_, delete_, count_;
  IndexStatements rowid_order_;
  std::map<std::string, IndexStatements> indexes_;
  const IndexStatements* selected_ = nullptr;
  RowFilter filter_;

  // The walk: current_ is the statement positioned on the current row, unless the
  // walk is parked, when the row lives on in the parked_ fields.
  sqlite3_stmt* current_ = nullptr;
  Phase phase_ = Phase::kFinal;
  bool on_row_ = false;
  bool parked_ = false;
  bool deleted_ = false;
  int64_t parked_rowid_ = 0;
  Value parked_key_;
  std::vector<char> parked_image_;
};

void Connection::BeforeChange() {
  for (Table* table : tables_) table->Park();
}

}  // namespace detail

using detail::Connection;
using detail::Table;

std::string_view RowView::Text(size_t column) const {
  int field = static_cast<int>(column + 1);
  auto bytes = static_cast<const char*>(sqlite3_column_blob(statement_, field));
  return std::string_view(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement_, field)));
}

int64_t RowView::Integer(size_t column) const {
  return sqlite3_column_int64(statement_, static_cast<int>(column + 1));
}

KeyedTableStore::KeyedTableStore() = default;

KeyedTableStore::~KeyedTableStore() { CloseAll(); }

int16_t KeyedTableStore::NextHandle() const {
  int16_t handle = 1;
  while (tables_.count(handle) && handle < INT16_MAX) ++handle;
  if (tables_.count(handle)) throw StoreFailure("", "no free table handle");
  return handle;
}

detail::Table& KeyedTableStore::TableOf(int16_t handle) const {
  auto found = tables_.find(handle);
  if (found == tables_.end()) throw StoreFailure("", "table handle " + std::to_string(handle) + " is not open");
  return *found->second;
}

bool KeyedTableStore::Open(const std::string& path, const std::string& table, const RecordLayout& columns,
                           int16_t handle, Access access) {
  std::string file = platform::HostPathFor(path);
  if (handle < 1) throw StoreFailure(file, "table handle " + std::to_string(handle) + " is not valid");
  if (tables_.count(handle)) throw StoreFailure(file, "table handle " + std::to_string(handle) + " is in use");
  std::string key = (access == Access::kReadOnly ? "r:" : "w:") + file;
  std::shared_ptr<Connection> connection = connections_[key].lock();
  if (!connection) {
    connection = std::make_shared<Connection>(file, access);
    connections_[key] = connection;
  }
  bool created = false;
  tables_[handle] = std::make_unique<Table>(std::move(connection), table, columns, created);
  return created;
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
int32_t KeyedTableStore::RowCount(int16_t handle) { return TableOf(handle).RowCount(); }

void KeyedTableStore::Close(int16_t handle) {
  auto found = tables_.find(handle);
  if (found == tables_.end()) return;
  found->second->Park();
  tables_.erase(found);  // the last table of a database closes its connection
  std::erase_if(connections_, [](const auto& entry) { return entry.second.expired(); });
}

void KeyedTableStore::CloseAll() {
  while (!tables_.empty()) Close(tables_.begin()->first);
}

Transaction::Transaction(KeyedTableStore& store, int16_t handle)
    : connection_(store.TableOf(handle).shared_connection()) {
  if (connection_->in_transaction()) connection_->Fail("a transaction is already open");
  connection_->BeforeChange();
  connection_->Execute(connection_->access() == Access::kReadOnly ? "BEGIN" : "BEGIN IMMEDIATE");
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::move(other.connection_)) {}

Transaction::~Transaction() {
  try {
    Rollback();
  } catch (const StoreFailure&) {
    // Closing the database rolls back what is left.
  }
}

void Transaction::Commit() {
  if (!connection_) return;
  auto connection = std::move(connection_);
  connection->BeforeChange();
  connection->Execute("COMMIT");
}

void Transaction::Rollback() {
  if (!connection_) return;
  auto connection = std::move(connection_);
  connection->BeforeChange();
  if (connection->in_transaction()) connection->Execute("ROLLBACK");
}

}  // namespace dorv::store
