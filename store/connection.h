// Internal to the store: one SQLite database connection, shared by the tables open
// in that file, and the owned SQLite handles. Never included outside store/.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/keyed_table.h"
#include "store/record_layout.h"

namespace dorv::store::detail {

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct ValueDeleter {
  void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
using Value = std::unique_ptr<sqlite3_value, ValueDeleter>;

// Identifiers are the program's own declarations; quoting keeps them names.
std::string Quoted(std::string_view identifier);
// "rowid" and the layout's columns, quoted, as a walk selects them.
std::string RowidAndColumns(const RecordLayout& layout);
// A column's bytes as SQLite holds them, valid until the statement moves on.
std::string_view ColumnBytes(sqlite3_stmt* statement, int column);

// A walk that holds a read of the database while it is on a row.
class Parkable {
 public:
  // Ends the read, keeping the place, so that the next move resumes there.
  virtual void Park() = 0;

 protected:
  ~Parkable() = default;
};

class Connection {
 public:
  // An existing path that is not a regular file (a FIFO, a directory, a device) is
  // refused before SQLite opens it: opening a FIFO would wait for a writer forever.
  Connection(std::string path, Access access);
  ~Connection();  // rolls back what is not committed
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& path() const { return path_; }
  Access access() const { return access_; }
  bool in_transaction() const { return !sqlite3_get_autocommit(db_); }

  [[noreturn]] void Fail(std::string_view message) const;

  // The one place where SQLite's answers become failures.
  int Check(int rc) const;
  Statement Prepare(const std::string& sql) const;
  // Steps a statement once; on an error the statement is reset before the failure.
  int Step(sqlite3_stmt* statement) const;
  void Execute(const std::string& sql) const;
  // The first column of the query's first row as an integer; 0 without a row.
  int64_t SingleInteger(const std::string& sql) const;

  // A value to bind or keep, holding the bytes as a blob, or the integer.
  Value BlobValue(std::string_view bytes) const;
  Value IntegerValue(int64_t number) const;

  // Whether the schema holds an object of the type and name (names ignore case).
  bool SchemaHas(const char* type, std::string_view name) const;
  // Whether the table and every index are there, read in one statement. Inside a
  // transaction it also keeps, for this schema version, whether the search
  // image's objects are ours.
  bool SchemaHasAll(std::string_view table, std::span<const IndexDeclaration> indexes) const;
  // What SchemaHasAll found of the image at that schema version; none if it
  // looked at another.
  std::optional<bool> ImageSchemaSeen(int64_t schema_version) const;

  sqlite3* db() const { return db_; }

  void AddWalk(Parkable* walk) { walks_.push_back(walk); }
  // A walk on a thread of its own parks before the others, so that nothing else
  // of the connection is touched while it still moves.
  void AddFirstWalk(Parkable* walk) { walks_.insert(walks_.begin(), walk); }
  void RemoveWalk(Parkable* walk) { std::erase(walks_, walk); }
  // Parks every walk before the database changes under it.
  void BeforeChange();

 private:
  std::string path_;
  Access access_;
  sqlite3* db_ = nullptr;
  std::vector<Parkable*> walks_;
  struct ImageSchema {
    int64_t version;
    bool ours;
  };
  mutable std::optional<ImageSchema> image_schema_;
};

}  // namespace dorv::store::detail
