/*
 * Walks one table's rows in rowid order or along a single-column index, handing rows out as
 * fixed-width records, and inserts and deletes them. A walk is a prepared SELECT held in current_:
 * Start or Resume puts one there and Advance steps it to the next row the filter lets through.
 * Before a write, BeforeChange has open walks parked: Park keeps the row's key, rowid and bytes
 * and lets the statement go. The next MoveNext then re-enters the order just after that saved
 * position. Statements and walks belong to the shared connection, so cursors over the same file
 * affect each other only through parking.
 */
#include "store/table_cursor.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/ascii.h"
#include "store/catalogue_record.h"
#include "store/search_image.h"

namespace dorv::store::detail {
namespace {

using platform::EqualIgnoringAsciiCase;

// Key of the indexes_ map: SQLite ignores ASCII case in index names, so two spellings share one
// set of statements.
std::string Folded(std::string_view name) { return platform::AsciiUpperCased(name); }

// Takes a position in the layout; the statement's column 0 is the rowid, hence the 1 added.
std::string_view StoredText(sqlite3_stmt* statement, size_t column) {
  return ColumnBytes(statement, static_cast<int>(column + 1));
}

}  // namespace

// The result is a position in the layout, not in a SELECT, which has the rowid in front.
size_t ColumnNamed(const Connection& connection, const RecordLayout& layout, std::string_view column) {
  for (size_t i = 0; i < layout.size(); ++i) {
    if (EqualIgnoringAsciiCase(layout[i].name, column)) return i;
  }
  connection.Fail("no such column: " + std::string(column));
}

TableCursor::TableCursor(std::shared_ptr<Connection> connection, std::string name, RecordLayout layout)
    : connection_(std::move(connection)), name_(std::move(name)), layout_(std::move(layout)) {
  row_length_ = RowLength(layout_);
  column_list_ = RowidAndColumns(layout_);
  CheckColumns();
  // The walk in rowid order is prepared at its first use: a search through the
  // image never takes it.
  rowid_order_.key_column = kNoKey;
  selected_ = &rowid_order_;
  // Registered last: if a check above throws, the destructor does not run, and the connection
  // would be left with a pointer to a dead cursor.
  connection_->AddWalk(this);
}

TableCursor::~TableCursor() { connection_->RemoveWalk(this); }

// Another tool's table may lack a declared column; say which, at the open.
void TableCursor::CheckColumns() const {
  // The pragma itself, not its table-valued form: that one builds a virtual
  // table for the one read. The name column is the second.
  Statement query = connection_->Prepare("PRAGMA table_info(" + Quoted(name_) + ")");
  std::vector<std::string> present;
  while (connection_->Step(query.get()) == SQLITE_ROW) {
    auto column = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 1));
    present.emplace_back(column ? column : "");
  }
  // Only missing columns are refused; further columns in the table do no harm, since the
  // statements name theirs.
  for (const auto& declared : layout_) {
    bool found = std::any_of(present.begin(), present.end(),
                             [&](const std::string& column) { return EqualIgnoringAsciiCase(column, declared.name); });
    if (!found) connection_->Fail("table " + name_ + " has no column " + declared.name);
  }
}

// The column is looked up in the layout before BeforeChange, so an undeclared name fails with no
// walk disturbed. The new index is not selected by this.
void TableCursor::CreateIndex(const std::string& index, const std::string& column, bool duplicates_allowed) {
  RequireWritable();
  const ColumnDeclaration& declared = layout_[ColumnNamed(*connection_, layout_, column)];
  connection_->BeforeChange();
  connection_->Execute(std::string(duplicates_allowed ? "CREATE INDEX " : "CREATE UNIQUE INDEX ") + Quoted(index) +
                       " ON " + Quoted(name_) + " (" + Quoted(declared.name) + ")");
}

// Leaves the cursor on no row. The statements are prepared once per index and then reused;
// selected_ points into indexes_, so its entries must keep their addresses as others are added. If
// PrepareIndex fails, the former order stays selected.
void TableCursor::SelectIndex(const std::string& index) {
  Stop();
  auto found = indexes_.find(Folded(index));
  if (found == indexes_.end()) found = indexes_.emplace(Folded(index), PrepareIndex(index)).first;
  selected_ = &found->second;
}

// Sets up a parked position by hand and resumes from it, so no row need exist there. With index
// entries (A,3), (A,7) and (B,1), moving after (A,5) lands on (A,7). In rowid order the key is
// ignored. Stop comes first because Resume replaces current_ without resetting it.
void TableCursor::MoveAfter(Value key, int64_t rowid) {
  Stop();
  parked_key_ = std::move(key);
  parked_rowid_ = rowid;
  Resume();
  Advance();
}

void TableCursor::PrepareRowidOrder() {
  if (selected_ != &rowid_order_ || rowid_order_.first) return;
  rowid_order_.first = connection_->Prepare(Select("", "rowid"));
  rowid_order_.resume_greater = connection_->Prepare(Select("WHERE rowid > ?1", "rowid"));
}

void TableCursor::MoveFirst() {
  PrepareRowidOrder();
  Start(selected_->first.get(), Phase::kFinal);
  Advance();
}

// Does nothing past the end. After Delete the cursor still counts as on a row, parked, so this
// goes on to the row behind the deleted one.
void TableCursor::MoveNext() {
  if (!on_row_) return;
  if (parked_) Resume();
  Advance();
}

// Brings a key to the column's full width, as Insert stores it: for width 5, "AB" gains three
// blanks and "ABCDEFG" becomes "ABCDE". The argument what only names the operation in the failure.
std::string TableCursor::TextKey(std::string_view key, const std::string& what) const {
  if (selected_->key_column == kNoKey) connection_->Fail(what + " on table " + name_ + " without an index");
  const ColumnDeclaration& declared = layout_[selected_->key_column];
  if (declared.type != ColumnType::kText) connection_->Fail(what + " on index over a number column of " + name_);
  std::string padded(key.substr(0, std::min(key.size(), declared.width)));
  padded.resize(declared.width, ' ');
  return padded;
}

// Finds the first row at or above the key that passes the filter, and keeps it only if its key is
// equal. After a hit, MoveNext runs on into greater keys; the caller must notice where the equal
// ones end.
void TableCursor::SeekEqual(std::string_view key) {
  std::string padded = TextKey(key, "seek");
  Start(selected_->seek.get(), Phase::kFinal);
  // Bound as a blob, as Insert binds text: SQLite never holds a blob equal to a text, even with
  // the same bytes. The copy is needed because the walk outlives padded.
  sqlite3_bind_blob(current_, 1, padded.data(), static_cast<int>(padded.size()), SQLITE_TRANSIENT);
  Advance();
  if (on_row_ && StoredText(current_, selected_->key_column) != padded) Stop();
}

void TableCursor::Retrieve(std::span<char> record) {
  CheckLength(record.size());
  if (!on_row_ || deleted_) connection_->Fail("no current row in table " + name_);
  // After a change the row is served from the bytes saved by Park, so it reads as it did before
  // the change.
  if (parked_) {
    std::copy(parked_image_.begin(), parked_image_.end(), record.begin());
  } else {
    ReadRow(current_, record);
  }
}

void TableCursor::Insert(std::span<const char> record) {
  RequireWritable();
  CheckLength(record.size());
  if (!insert_) {
    // Drops the leading "rowid, " (7 characters) from the list, leaving SQLite to assign the
    // rowid.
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
      // Not copied: record outlives the step below, and each later Insert binds every parameter
      // again before stepping.
      sqlite3_bind_blob(statement, parameter, bytes, static_cast<int>(column.width), SQLITE_STATIC);
    } else {
      sqlite3_bind_int64(statement, parameter, ReadInteger(bytes, column.width));
    }
    offset += column.width;
  }
  connection_->Step(statement);
  sqlite3_reset(statement);
}

void TableCursor::Delete() {
  RequireWritable();
  if (!on_row_ || deleted_) connection_->Fail("no current row to delete in table " + name_);
  if (!delete_) delete_ = connection_->Prepare("DELETE FROM " + Quoted(name_) + " WHERE rowid = ?1");
  connection_->BeforeChange();  // parks this walk too, so parked_rowid_ is the row
  sqlite3_bind_int64(delete_.get(), 1, parked_rowid_);
  connection_->Step(delete_.get());
  sqlite3_reset(delete_.get());
  // on_row_ stays set so that MoveNext can go on, while this flag makes Retrieve and a second
  // Delete fail.
  deleted_ = true;
}

// Deletes every row with the key, whatever the filter says, and leaves the cursor on no row.
// Finding none is not a failure.
void TableCursor::DeleteEqual(std::string_view key) {
  RequireWritable();
  std::string padded = TextKey(key, "delete");
  const ColumnDeclaration& declared = layout_[selected_->key_column];
  Statement statement =
      connection_->Prepare("DELETE FROM " + Quoted(name_) + " WHERE " + Quoted(declared.name) + " = ?1");
  connection_->BeforeChange();
  Stop();
  sqlite3_bind_blob(statement.get(), 1, padded.data(), static_cast<int>(padded.size()), SQLITE_TRANSIENT);
  connection_->Step(statement.get());
}

int32_t TableCursor::RowCount() {
  // The catalogue's count is kept by the search image's triggers: one lookup in
  // place of a read of a whole index.
  if (platform::EqualIgnoringAsciiCase(name_, kCatalogueTable)) {
    if (const std::optional<int64_t> kept = detail::KeptRowCount(*connection_)) {
      return static_cast<int32_t>(std::min<int64_t>(*kept, INT32_MAX));
    }
  }
  // Counts the whole table, without the filter; 3,000,000,000 rows would be returned as
  // 2,147,483,647.
  if (!count_) count_ = connection_->Prepare("SELECT count(*) FROM " + Quoted(name_));
  connection_->Step(count_.get());
  int64_t count = sqlite3_column_int64(count_.get(), 0);
  sqlite3_reset(count_.get());
  return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

// Safe to repeat: once current_ is null it returns at once. Key and row must be copied before the
// reset, which ends the statement's hold on their memory.
void TableCursor::Park() {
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

std::string TableCursor::Select(const std::string& where, const std::string& order, const std::string& index) const {
  std::string sql = "SELECT " + column_list_ + " FROM " + Quoted(name_);
  // With INDEXED BY, SQLite refuses to prepare the statement rather than pick another plan.
  if (!index.empty()) sql += " INDEXED BY " + Quoted(index);
  if (!where.empty()) sql += " " + where;
  return sql + " ORDER BY " + order;
}

// Only an index of this table over one declared column can be walked.
TableCursor::IndexStatements TableCursor::PrepareIndex(const std::string& index) const {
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
    // An index over an expression gives a null name, which becomes empty here and is then refused
    // as no declared column.
    names.emplace_back(name ? name : "");
  }
  if (names.size() != 1) connection_->Fail("index " + index + " is not over one column");

  IndexStatements statements;
  statements.key_column = ColumnNamed(*connection_, layout_, names.front());
  std::string key = Quoted(layout_[statements.key_column].name);
  // The rowid breaks ties among equal keys, so a key and rowid together mark one exact place to
  // resume from.
  std::string order = key + ", rowid";
  statements.first = connection_->Prepare(Select("", order, index));
  statements.seek = connection_->Prepare(Select("WHERE " + key + " >= ?1", order, index));
  // This and the next statement together cover all that follows a parked row: after (A,5), first
  // the A rows with rowids above 5, then the keys above A.
  statements.resume_equal = connection_->Prepare(Select("WHERE " + key + " = ?1 AND rowid > ?2", order, index));
  statements.resume_greater = connection_->Prepare(Select("WHERE " + key + " > ?1", order, index));
  return statements;
}

// Parameters are bound after this call, since SQLite refuses to bind a statement that is still
// mid-run.
void TableCursor::Start(sqlite3_stmt* statement, Phase phase) {
  Stop();
  current_ = statement;
  phase_ = phase;
}

void TableCursor::Stop() {
  if (current_) sqlite3_reset(current_);
  current_ = nullptr;
  on_row_ = false;
  parked_ = false;
  deleted_ = false;
}

// Expects no running statement and must be followed by Advance, which alone decides whether there
// is a row.
void TableCursor::Resume() {
  parked_ = false;
  deleted_ = false;
  if (selected_->key_column == kNoKey) {
    // MoveAfter can come here before any MoveFirst, when these statements do not exist yet.
    PrepareRowidOrder();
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
void TableCursor::Advance() {
  while (current_) {
    if (connection_->Step(current_) == SQLITE_ROW) {
      if (!filter_ || filter_(RowView(current_, layout_))) {
        on_row_ = true;
        return;
      }
      continue;
    }
    sqlite3_reset(current_);
    // The equal keys are used up, which is not yet the end: go on with the greater ones.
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

// Stored values that are not of their declared width (written by other tools)
// are read as text is assigned, cut or padded with blanks, and integers clamped.
void TableCursor::ReadRow(sqlite3_stmt* statement, std::span<char> record) const {
  // Writes by offset without a bounds check, so record must be row_length_ bytes long: Retrieve
  // checks that, Park sizes its buffer to it.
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
      // SQLite reads a NULL here as 0.
      int64_t stored = sqlite3_column_int64(statement, static_cast<int>(i + 1));
      WriteInteger(out, column.width, ClampToWidth(stored, column.width));
    }
    offset += column.width;
  }
}

void TableCursor::CheckLength(size_t length) const {
  if (length != row_length_) {
    connection_->Fail("record of " + std::to_string(length) + " bytes for table " + name_ + " of " +
                      std::to_string(row_length_));
  }
}

// Writers call this first, so a refused write parks no walk.
void TableCursor::RequireWritable() const {
  if (connection_->access() == Access::kReadOnly) connection_->Fail("table " + name_ + " is open read-only");
}

}  // namespace dorv::store::detail
