#include "store/connection.h"

#include "store/search_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/ascii.h"
#include "store/read_window_vfs.h"
#include "store/store_failure.h"

namespace dorv::store::detail {
namespace {

// A path that stat cannot reach passes, since a new database has no file yet; opening it then
// succeeds or fails in SQLite. stat follows symbolic links, so a link to a regular file passes
// too.
void RequireRegularFileIfPresent(const std::string& path) {
  struct stat status{};
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) throw StoreFailure(path, "not a regular file");
}

// Before the library's first use in the process: once it is set up, the call is
// refused and the library keeps its defaults.
void ConfigureLibrary() {
  static const bool configured = [] {
    // Counting every allocation takes a global lock on each malloc and free, and
    // nothing here reads the counts.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

std::string Quoted(std::string_view identifier) {
  std::string quoted = "\"";
  for (char c : identifier) {
    // A quote inside the name is doubled, as SQL requires: a"b becomes "a""b", which SQLite reads
    // back as the one name a"b.
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string RowidAndColumns(const RecordLayout& layout) {
  std::string columns = "rowid";
  for (const auto& column : layout) columns += ", " + Quoted(column.name);
  return columns;
}

std::string_view ColumnBytes(sqlite3_stmt* statement, int column) {
  // SQLite returns a null pointer for NULL and for an empty blob, and both come back as an empty
  // view. The length is asked for after the bytes, since fetching them may convert the value.
  auto bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return std::string_view(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

Connection::Connection(std::string path, Access access) : path_(std::move(path)), access_(access) {
  ConfigureLibrary();
  RequireRegularFileIfPresent(path_);
  // A staged file is never created here: one gone from under its name must not
  // come back as a new file that nobody holds.
  // A staged file's connection takes URIs, for the legacy file attached read
  // only; its own name is kept from reading as one.
  int flags = access == Access::kReadOnly ? SQLITE_OPEN_READONLY
              : access == Access::kStaged ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI
                                          : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const std::string name = access == Access::kStaged && path_.starts_with("file:") ? "./" + path_ : path_;
  int rc = sqlite3_open_v2(name.c_str(), &db_, flags, ReadWindowVfs());
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw StoreFailure(path_, message);
  }
  // A double-quoted name that matches no column must be an error, not a string
  // that reads as the column's own name.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  AddSearchFunctions(db_);
  if (access_ == Access::kStaged) {
    try {
      Statement journal = Prepare("PRAGMA journal_mode = MEMORY");
      if (Step(journal.get()) != SQLITE_ROW || ColumnBytes(journal.get(), 0) != "memory") {
        Fail("the journal cannot be kept in memory");
      }
      journal.reset();
      // A file built in one go: rows appended, then indexes sorted and written
      // in order. A small cache keeps the sort's runs in the processor's caches,
      // which builds the indexes faster than a large one.
      Execute("PRAGMA cache_size = -4096");
    } catch (...) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw;
    }
  }
}

Connection::~Connection() {
  if (!db_) return;
  // Autocommit is off only while a transaction is open. The result is ignored, as a destructor has
  // no way to report it.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
}

void Connection::Fail(std::string_view message) const { throw StoreFailure(path_, message); }

int Connection::Check(int rc) const {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  Fail(sqlite3_errmsg(db_));
}

Statement Connection::Prepare(const std::string& sql) const {
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr));
  return Statement(statement);
}

int Connection::Step(sqlite3_stmt* statement) const {
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  // The message is copied before the reset, which may replace the connection's error text.
  std::string message = sqlite3_errmsg(db_);
  sqlite3_reset(statement);
  Fail(message);
}

void Connection::Execute(const std::string& sql) const {
  Check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr));
}

int64_t Connection::SingleInteger(const std::string& sql) const {
  Statement query = Prepare(sql);
  if (Step(query.get()) != SQLITE_ROW) return 0;
  return sqlite3_column_int64(query.get(), 0);
}

bool Connection::SchemaHas(const char* type, std::string_view name) const {
  Statement query = Prepare("SELECT 1 FROM sqlite_schema WHERE type = ?1 AND name = ?2 COLLATE NOCASE");
  sqlite3_bind_text(query.get(), 1, type, -1, SQLITE_STATIC);
  sqlite3_bind_text(query.get(), 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  return Step(query.get()) == SQLITE_ROW;
}

bool Connection::SchemaHasAll(std::string_view table, std::span<const IndexDeclaration> indexes) const {
  // Read first: it takes the read without needing the schema, which SQLite then
  // loads inside it rather than in a read of its own. Outside a transaction the
  // version could be a later schema's.
  const bool keep = in_transaction();
  const int64_t version = keep ? SchemaVersion(*this) : 0;
  // Every object, so that the same read tells whether the search image's are ours.
  Statement query = Prepare("SELECT type, name, sql FROM sqlite_schema");
  ImageSchemaCheck image;
  bool has_table = false;
  std::vector<bool> has_index(indexes.size(), false);
  // As UTF-8 text: a blob's bytes would be UTF-16 in a database of that encoding.
  auto text = [&](int column) {
    auto bytes = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), column));
    return std::string_view(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(query.get(), column)));
  };
  while (Step(query.get()) == SQLITE_ROW) {
    const std::string_view type = text(0);
    const std::string_view name = text(1);
    // The SQL as stored: in a database of UTF-16 text it is not the image's.
    image.See(name, ColumnBytes(query.get(), 2));
    if (type == "table") {
      has_table = has_table || platform::EqualIgnoringAsciiCase(name, table);
      continue;
    }
    if (type != "index") continue;
    for (size_t i = 0; i < indexes.size(); ++i) {
      if (platform::EqualIgnoringAsciiCase(name, indexes[i].name)) has_index[i] = true;
    }
  }
  if (keep) image_schema_ = {version, image.Ours()};
  return has_table && std::find(has_index.begin(), has_index.end(), false) == has_index.end();
}

namespace {

// Binding a value and selecting it back yields an sqlite3_value. The column's value belongs to the
// statement, so it is duplicated to outlive it.
Value SelectedValue(const Connection& connection, const std::function<void(sqlite3_stmt*)>& bind) {
  Statement select = connection.Prepare("SELECT ?1");
  bind(select.get());
  connection.Step(select.get());
  Value value(sqlite3_value_dup(sqlite3_column_value(select.get(), 0)));
  if (!value) connection.Fail("out of memory");
  return value;
}

}  // namespace

Value Connection::BlobValue(std::string_view bytes) const {
  return SelectedValue(*this, [&](sqlite3_stmt* select) {
    sqlite3_bind_blob(select, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  });
}

Value Connection::IntegerValue(int64_t number) const {
  return SelectedValue(*this, [&](sqlite3_stmt* select) { sqlite3_bind_int64(select, 1, number); });
}

std::optional<bool> Connection::ImageSchemaSeen(int64_t schema_version) const {
  if (!image_schema_ || image_schema_->version != schema_version) return std::nullopt;
  return image_schema_->ours;
}

void Connection::BeforeChange() {
  for (Parkable* walk : walks_) walk->Park();
}

}  // namespace dorv::store::detail
