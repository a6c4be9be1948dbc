/*
 * Records beside the catalogue's rows which file each disk label was read from, and tells whether
 * a file seen now is still that one. SourceRowOf turns a file's facts into a row, WriteDiskSource
 * stores it, ReadDiskSource and ReadDiskSources bring it back, and MatchSource and SourceUnchanged
 * compare it with fresh facts. Triggers delete a label's row when a catalogue row with that label
 * is inserted, deleted or relabelled, so a source must be written after its disk's rows.
 * WriteDiskSource needs the table that KeepDiskSourcesSchema makes; the readers and
 * UpdateDiskSourcePath take a missing table as nothing recorded.
 */
#include "store/disk_sources.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>

#include "store/catalogue_record.h"
#include "store/connection.h"
#include "store/store_access.h"
#include "store/transaction.h"

namespace dorv::store {
namespace detail {
namespace {

struct SchemaObject {
  const char* name;
  const char* sql;  // as SQLite keeps it in sqlite_schema
};

// ReadSchema compares this text byte for byte with the stored one, so even a changed space makes
// KeepDiskSourcesSchema drop an existing table together with its rows.
constexpr SchemaObject kTable = {
    "DiskSources",
    "CREATE TABLE DiskSources (CDISKLABEL BLOB(11) PRIMARY KEY, SOURCE BLOB, DEVICE INTEGER, INODE INTEGER, "
    "SIZE INTEGER, MTIME INTEGER, HEAD INTEGER, CATALOGUED TEXT) WITHOUT ROWID"};

// Plain SQL, so that every writer keeps them. A label written as text by another
// tool still names its disk's row.
constexpr SchemaObject kTriggers[] = {
    {"DiskSourcesInsert",
     "CREATE TRIGGER DiskSourcesInsert AFTER INSERT ON CatTable2 BEGIN "
     "DELETE FROM DiskSources WHERE CDISKLABEL = CAST(new.CDISKLABEL AS BLOB); END"},
    {"DiskSourcesDelete",
     "CREATE TRIGGER DiskSourcesDelete AFTER DELETE ON CatTable2 BEGIN "
     "DELETE FROM DiskSources WHERE CDISKLABEL = CAST(old.CDISKLABEL AS BLOB); END"},
    {"DiskSourcesRelabel",
     "CREATE TRIGGER DiskSourcesRelabel AFTER UPDATE OF CDISKLABEL ON CatTable2 BEGIN "
     "DELETE FROM DiskSources WHERE CDISKLABEL IN (CAST(old.CDISKLABEL AS BLOB), CAST(new.CDISKLABEL AS BLOB)); END"},
};

// Which of the objects are there as made here.
struct SchemaState {
  // table means the stored SQL matches too; table_named alone means the name is taken by another
  // definition, which has to be dropped before the table can be made.
  bool table = false, table_named = false, triggers = true;
};

SchemaState ReadSchema(const Connection& connection) {
  Statement query = connection.Prepare(
      "SELECT name, sql FROM sqlite_schema WHERE name IN ('DiskSources', 'DiskSourcesInsert', "
      "'DiskSourcesDelete', 'DiskSourcesRelabel')");
  SchemaState state;
  size_t triggers = 0;
  while (connection.Step(query.get()) == SQLITE_ROW) {
    const std::string_view name = ColumnBytes(query.get(), 0);
    const std::string_view sql = ColumnBytes(query.get(), 1);
    if (name == kTable.name) {
      state.table_named = true;
      state.table = sql == kTable.sql;
      continue;
    }
    const auto trigger = std::find_if(std::begin(kTriggers), std::end(kTriggers),
                                      [&](const SchemaObject& o) { return name == o.name; });
    if (trigger != std::end(kTriggers) && sql == trigger->sql) ++triggers;
  }
  // All or nothing: with two of the three matching, the count is 2 and the whole set is made
  // again.
  state.triggers = triggers == std::size(kTriggers);
  return state;
}

}  // namespace

// Passes the label through the record's own field type, so that a key written here and one looked
// up later take the same form.
std::string LabelKey(std::string_view label) { return decltype(CatalogueRecord::CDISKLABEL)(label).str(); }

// Returns before parking any walk when everything is in place, so a repeated call disturbs no
// listing. It opens no transaction, so its statements stand or fall together only inside the
// caller's.
void KeepDiskSourcesSchema(Connection& connection) {
  const SchemaState state = ReadSchema(connection);
  if (state.table && state.triggers) return;
  connection.BeforeChange();
  if (!state.table) {
    // The triggers belong to CatTable2, so they survive this drop and reach the new table by its
    // name.
    if (state.table_named) connection.Execute("DROP TABLE DiskSources");
    connection.Execute(kTable.sql);
  }
  if (!state.triggers) {
    for (const SchemaObject& trigger : kTriggers) {
      connection.Execute(std::string("DROP TRIGGER IF EXISTS ") + trigger.name);
      connection.Execute(trigger.sql);
    }
    // Rows written while the triggers were missing may have outlived their disks.
    connection.Execute("DELETE FROM DiskSources");
  }
}

// Replaces the label's earlier row, if there is one. It neither parks walks nor opens a
// transaction itself.
void WriteDiskSource(Connection& connection, std::string_view label, const DiskSource& source) {
  Statement insert = connection.Prepare("INSERT OR REPLACE INTO DiskSources VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  sqlite3_stmt* s = insert.get();
  // Bound as SQLITE_STATIC, which makes no copy, so the key has to live until the step is done.
  const std::string key = LabelKey(label);
  sqlite3_bind_blob(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_blob(s, 2, source.path.data(), static_cast<int>(source.path.size()), SQLITE_STATIC);
  sqlite3_bind_int64(s, 3, source.device);
  sqlite3_bind_int64(s, 4, source.inode);
  sqlite3_bind_int64(s, 5, source.size);
  sqlite3_bind_int64(s, 6, source.mtime_ns);
  // Left unbound, the parameter is NULL, which SourceColumns reads back as no head.
  if (source.head) sqlite3_bind_int64(s, 7, *source.head);
  sqlite3_bind_text(s, 8, source.catalogued.data(), static_cast<int>(source.catalogued.size()), SQLITE_STATIC);
  connection.Step(s);
}

}  // namespace detail

namespace {

// The row's columns from SOURCE on, at column first.
DiskSource SourceColumns(sqlite3_stmt* s, int first) {
  DiskSource source;
  source.path = detail::ColumnBytes(s, first);
  source.device = sqlite3_column_int64(s, first + 1);
  source.inode = sqlite3_column_int64(s, first + 2);
  source.size = sqlite3_column_int64(s, first + 3);
  source.mtime_ns = sqlite3_column_int64(s, first + 4);
  // The type is checked first because sqlite3_column_int64 gives 0 for NULL, and a missing head
  // would then pass for a real head of 0.
  if (sqlite3_column_type(s, first + 5) == SQLITE_INTEGER) source.head = sqlite3_column_int64(s, first + 5);
  source.catalogued = detail::ColumnBytes(s, first + 6);
  return source;
}

}  // namespace

std::optional<DiskSource> ReadDiskSource(KeyedTableStore& store, int16_t handle, std::string_view label) {
  const detail::Connection& connection = *detail::StoreAccess::Cursor(store, handle).shared_connection();
  // Checked first, since preparing the query without the table would throw instead of answering
  // that nothing is recorded.
  if (!connection.SchemaHas("table", "DiskSources")) return std::nullopt;
  detail::Statement query = connection.Prepare(
      "SELECT SOURCE, DEVICE, INODE, SIZE, MTIME, HEAD, CATALOGUED FROM DiskSources WHERE CDISKLABEL = ?1");
  sqlite3_stmt* s = query.get();
  const std::string key = detail::LabelKey(label);
  sqlite3_bind_blob(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  if (connection.Step(s) != SQLITE_ROW) return std::nullopt;
  return SourceColumns(s, 0);
}

// Sources whose label has no catalogue rows are listed too, with the last field false. The query
// sets no order.
std::vector<LabelledSource> ReadDiskSources(KeyedTableStore& store, int16_t handle) {
  std::vector<LabelledSource> sources;
  const detail::Connection& connection = *detail::StoreAccess::Cursor(store, handle).shared_connection();
  if (!connection.SchemaHas("table", "DiskSources")) return sources;
  // Each label looked up in the rows' label index, as LabelHasRows does.
  detail::Statement query = connection.Prepare(
      std::string("SELECT CDISKLABEL, SOURCE, DEVICE, INODE, SIZE, MTIME, HEAD, CATALOGUED, EXISTS (SELECT 1 FROM ") +
      kCatalogueTable + " WHERE " + kCatalogueTable +
      ".CDISKLABEL = DiskSources.CDISKLABEL) FROM DiskSources");
  sqlite3_stmt* s = query.get();
  while (connection.Step(s) == SQLITE_ROW) {
    // The label takes column 0, so the source starts at 1, which puts HEAD at 6 and CATALOGUED at
    // 7; column 8 is the EXISTS answer.
    sources.push_back({std::string(detail::ColumnBytes(s, 0)), SourceColumns(s, 1), sqlite3_column_int(s, 8) != 0});
  }
  return sources;
}

// The casts keep the bits: an unsigned 2^64 - 1 is stored as -1. MatchSource casts the same way,
// so such values still compare equal.
DiskSource SourceRowOf(const platform::SourceFacts& facts, std::string catalogued) {
  DiskSource source;
  source.path = facts.path;
  source.device = static_cast<int64_t>(facts.device_id);
  source.inode = static_cast<int64_t>(facts.inode);
  source.size = facts.size;
  source.mtime_ns = facts.mtime_ns;
  if (facts.head) source.head = static_cast<int64_t>(*facts.head);
  source.catalogued = std::move(catalogued);
  return source;
}

// The order decides: facts with device set match nothing, even at the recorded path, and an equal
// path wins before any identity is compared.
SourceMatch MatchSource(const DiskSource& recorded, const platform::SourceFacts& now) {
  if (now.device) return SourceMatch::kOther;
  if (recorded.path == now.path) return SourceMatch::kSamePath;
  // The images of one archive share its file: one is told from another by its path alone.
  if (!now.entry.empty()) return SourceMatch::kOther;
  // Size and time are not compared here, so a file renamed and then edited still counts as moved;
  // SourceUnchanged is what tells the edit.
  if (recorded.device == static_cast<int64_t>(now.device_id) && recorded.inode == static_cast<int64_t>(now.inode)) {
    return SourceMatch::kMoved;
  }
  // Catches a file whose device or inode differs, such as a copy that kept its time. Both sides
  // need a head; without one, equal size and time are not enough.
  if (recorded.head && now.head && *recorded.head == static_cast<int64_t>(*now.head) && recorded.size == now.size &&
      recorded.mtime_ns == now.mtime_ns) {
    return SourceMatch::kMoved;
  }
  return SourceMatch::kOther;
}

// A match alone is not enough: recorded at 1000 bytes and now 1200 at the same path, the file is
// kSamePath but changed.
bool SourceUnchanged(const DiskSource& recorded, const platform::SourceFacts& now) {
  return MatchSource(recorded, now) != SourceMatch::kOther && recorded.size == now.size &&
         recorded.mtime_ns == now.mtime_ns;
}

// Moves the handle: it is left on the VolName index at the seek's result, so a caller that needs
// its place must keep it beforehand.
bool LabelHasRows(KeyedTableStore& store, int16_t handle, std::string_view label) {
  store.SelectIndex(handle, "VolName");
  store.SeekEqual(handle, detail::LabelKey(label));
  return !store.EndOfTable(handle);
}

// Changes the path alone; device, inode, size and times stay as recorded. A label without a row
// changes nothing.
void UpdateDiskSourcePath(KeyedTableStore& store, int16_t handle, std::string_view label, std::string_view path) {
  detail::Connection& connection = *detail::StoreAccess::Cursor(store, handle).shared_connection();
  std::optional<Transaction> transaction;
  // Joins a transaction already open and leaves its commit to whoever began it; otherwise the
  // table check and the update share one begun here.
  if (!connection.in_transaction()) transaction.emplace(store, handle);
  if (!connection.SchemaHas("table", "DiskSources")) return;
  connection.BeforeChange();
  detail::Statement update = connection.Prepare("UPDATE DiskSources SET SOURCE = ?2 WHERE CDISKLABEL = ?1");
  sqlite3_stmt* s = update.get();
  const std::string key = detail::LabelKey(label);
  sqlite3_bind_blob(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_blob(s, 2, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
  connection.Step(s);
  if (transaction) transaction->Commit();
}

void KeepDiskSourcesSchema(KeyedTableStore& store, int16_t handle) {
  detail::KeepDiskSourcesSchema(*detail::StoreAccess::Cursor(store, handle).shared_connection());
}

}  // namespace dorv::store
