#include "store/legacy_copy.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>
#include <utility>

#include "store/catalogue_record.h"
#include "store/connection.h"
#include "store/search_image.h"
#include "store/store_access.h"
#include "store/table_cursor.h"

namespace dorv::store {
namespace {

using detail::Connection;
using detail::Quoted;

constexpr const char* kLegacySchema = "dorv_legacy";

// What a copy tells its progress, the failure the progress threw, whether a
// row not of its declared types and widths stopped the fast copy, and the
// search image fed with the rows, as they are inserted.
struct CopyState {
  const std::function<void(int64_t)>* progress = nullptr;
  int64_t rows = 0;
  int64_t told = 0;  // rows the progress was told of, by a pass given up
  bool check = false;
  bool odd_row = false;
  std::exception_ptr failure;
  detail::SearchImageFeed* feed = nullptr;
  bool feed_failed = false;
  const RecordLayout* layout = nullptr;  // of the values given
  std::string packed;
};

// dorv_copied(columns...): counts the row passing through and tells the
// progress; true. When checking, a row with a value not of its declared type
// and width fails the statement instead. The row, which is inserted next under
// the next rowid, is handed to the image's feed.
void CopiedFunction(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* state = static_cast<CopyState*>(sqlite3_user_data(context));
  if ((state->check || state->feed) && count == static_cast<int>(state->layout->size())) {
    state->packed.clear();
    if (!detail::PackValues(state->rows + 1, values, *state->layout, state->packed)) {
      if (state->check) {
        state->odd_row = true;
        sqlite3_result_error(context, "a legacy value not of its declared type", -1);
        return;
      }
      state->feed = nullptr;
      state->feed_failed = true;
    } else if (state->feed) {
      state->feed->Add(state->packed);
    }
  } else if (state->check || state->feed) {
    state->odd_row = state->check;
    state->feed = nullptr;
    state->feed_failed = true;
    if (state->check) {
      sqlite3_result_error(context, "a legacy value not of its declared type", -1);
      return;
    }
  }
  ++state->rows;
  try {
    if (*state->progress && state->rows > state->told) (*state->progress)(state->rows);
  } catch (...) {
    state->failure = std::current_exception();
    sqlite3_result_error(context, "copy stopped", -1);
    return;
  }
  sqlite3_result_int(context, 1);
}

// dorv_clamped(value, width): the value as an integer, clamped as a retrieve does.
void ClampedFunction(sqlite3_context* context, int, sqlite3_value** values) {
  sqlite3_result_int64(context, ClampToWidth(sqlite3_value_int64(values[0]),
                                             static_cast<size_t>(sqlite3_value_int64(values[1]))));
}

// Batches of packed rows from the scan's thread to the copy's, a few at a time.
class RowQueue {
 public:
  // Waits while the queue is full; dropped once the reader has gone.
  void Push(std::string batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || batches_.size() < kInFlight; });
    if (closed_) return;
    batches_.push_back(std::move(batch));
    lock.unlock();
    changed_.notify_all();
  }
  // No more batches; complete when every row was read.
  void End(bool complete) {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      complete_ = complete;
    }
    changed_.notify_all();
  }
  // The reader gone: the writer's pushes return at once.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  // The next batch; false at the end.
  bool Pop(std::string& batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || !batches_.empty(); });
    if (batches_.empty()) return false;
    batch = std::move(batches_.front());
    batches_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return true;
  }
  bool complete() {
    std::lock_guard lock(mutex_);
    return complete_;
  }

 private:
  static constexpr size_t kInFlight = 8;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> batches_;
  bool ended_ = false, complete_ = false, closed_ = false;
};

// The legacy rows read on a thread and connection of their own, in the
// legacy FileName order: the values are checked and the image fed there, and
// the rows handed to the copy, which reads them through dorv_scanned_rows. The
// caller's transaction must hold its read of the legacy file from before the
// start, so that no writer changes it before the transaction ends.
class LegacyScan {
 public:
  struct Result {
    bool read_all = false;  // false when the scan failed or was stopped
    bool odd_row = false;   // a value not of its declared type and width
    int64_t rows = 0;
  };

  LegacyScan(std::string uri, std::string sql, detail::SearchImageFeed& feed, RowQueue& queue)
      : uri_(std::move(uri)), sql_(std::move(sql)), feed_(feed), queue_(queue), thread_([this] { Scan(); }) {}
  ~LegacyScan() {
    if (!thread_.joinable()) return;
    stop_ = true;
    queue_.Close();
    thread_.join();
  }
  LegacyScan(const LegacyScan&) = delete;
  LegacyScan& operator=(const LegacyScan&) = delete;

  Result Wait() {
    thread_.join();
    return result_;
  }

 private:
  void Scan() {
    ScanRows();
    queue_.End(result_.read_all && !result_.odd_row);
  }

  void ScanRows() {
    sqlite3* db = nullptr;
    // Used from this thread only: without a mutex, a column's value may be read
    // as a function's argument is.
    if (sqlite3_open_v2(uri_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      sqlite3_close_v2(db);
      return;
    }
    // A writer waiting on the copy's read would wait on this one too: none is waited for.
    sqlite3_busy_timeout(db, 0);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql_.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      const RecordLayout& layout = LegacyCatalogueRecord::Layout();
      std::vector<sqlite3_value*> values(layout.size());
      std::string packed, batch;
      int rc = SQLITE_ROW;
      while (!stop_ && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        for (size_t i = 0; i < values.size(); ++i) values[i] = sqlite3_column_value(statement, static_cast<int>(i));
        packed.clear();
        if (static_cast<size_t>(sqlite3_column_count(statement)) != values.size() ||
            !detail::PackValues(result_.rows + 1, values.data(), layout, packed)) {
          result_.odd_row = true;
          break;
        }
        feed_.Add(packed);
        batch += packed;
        if (batch.size() >= kBatchBytes) {
          queue_.Push(std::move(batch));
          batch = std::string();
        }
        ++result_.rows;
      }
      if (!batch.empty() && !result_.odd_row) queue_.Push(std::move(batch));
      result_.read_all = !stop_ && (rc == SQLITE_DONE || result_.odd_row);
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
  }

  static constexpr size_t kBatchBytes = 128 * 1024;

  std::string uri_, sql_;
  detail::SearchImageFeed& feed_;
  RowQueue& queue_;
  std::atomic<bool> stop_{false};
  Result result_;
  std::thread thread_;
};

// What dorv_scanned_rows reads: the scan's batches, counted for the copy's
// progress. stream_failed tells a copy that failed for want of the scan's rows.
struct ScannedRows {
  RowQueue* queue;
  CopyState* state;
  bool stream_failed = false;
};

constexpr const char* kScannedRowsPointer = "dorv_scanned_rows";

// dorv_scanned_rows(source): the table the scan's rows are read from, each row
// with the catalogue's columns as its packing holds them.
struct ScannedRowsCursor : sqlite3_vtab_cursor {
  ScannedRows* source = nullptr;
  std::string batch, description;
  std::string_view rest;
  detail::PackedRow row;
  int64_t rowid = 0;
  bool eof = false;
};

int ScannedConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  const int rc = sqlite3_declare_vtab(db,
                                      "CREATE TABLE x(CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, "
                                      "CFILEDESC, CFLAG1, CFLAG2, source HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  *table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (!*table) return SQLITE_NOMEM;
  std::memset(*table, 0, sizeof(sqlite3_vtab));
  return SQLITE_OK;
}

int ScannedDisconnect(sqlite3_vtab* table) {
  sqlite3_free(table);
  return SQLITE_OK;
}

int ScannedBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (constraint.iColumn == 8 && constraint.op == SQLITE_INDEX_CONSTRAINT_EQ && constraint.usable) {
      info->aConstraintUsage[i].argvIndex = 1;
      info->aConstraintUsage[i].omit = 1;
      info->idxNum = 1;
      info->estimatedCost = 1;
      return SQLITE_OK;
    }
  }
  return SQLITE_CONSTRAINT;
}

int ScannedOpen(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  *cursor = new (std::nothrow) ScannedRowsCursor();
  return *cursor ? SQLITE_OK : SQLITE_NOMEM;
}

int ScannedClose(sqlite3_vtab_cursor* cursor) {
  delete static_cast<ScannedRowsCursor*>(cursor);
  return SQLITE_OK;
}

int ScannedFail(ScannedRowsCursor* cursor, const char* message) {
  sqlite3_free(cursor->pVtab->zErrMsg);
  cursor->pVtab->zErrMsg = sqlite3_mprintf("%s", message);
  return SQLITE_ERROR;
}

int ScannedNext(sqlite3_vtab_cursor* base) {
  auto* cursor = static_cast<ScannedRowsCursor*>(base);
  ScannedRows& source = *cursor->source;
  while (cursor->rest.empty()) {
    if (!source.queue->Pop(cursor->batch)) {
      if (!source.queue->complete()) {
        source.stream_failed = true;
        return ScannedFail(cursor, "the legacy rows were not all read");
      }
      cursor->eof = true;
      return SQLITE_OK;
    }
    cursor->rest = cursor->batch;
  }
  if (!detail::ParsePackedRow(cursor->rest, cursor->row)) {
    source.stream_failed = true;
    return ScannedFail(cursor, "a scanned row cannot be read");
  }
  cursor->rest.remove_prefix(cursor->row.bytes.size());
  ++cursor->rowid;
  CopyState& state = *source.state;
  ++state.rows;
  try {
    if (*state.progress && state.rows > state.told) (*state.progress)(state.rows);
  } catch (...) {
    state.failure = std::current_exception();
    return ScannedFail(cursor, "copy stopped");
  }
  return SQLITE_OK;
}

int ScannedFilter(sqlite3_vtab_cursor* base, int, const char*, int count, sqlite3_value** values) {
  auto* cursor = static_cast<ScannedRowsCursor*>(base);
  cursor->source = count == 1 ? static_cast<ScannedRows*>(sqlite3_value_pointer(values[0], kScannedRowsPointer))
                              : nullptr;
  if (!cursor->source) return ScannedFail(cursor, "dorv_scanned_rows needs its source");
  return ScannedNext(base);
}

int ScannedEof(sqlite3_vtab_cursor* cursor) { return static_cast<ScannedRowsCursor*>(cursor)->eof; }

int ScannedColumn(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
  auto* cursor = static_cast<ScannedRowsCursor*>(base);
  const detail::PackedRow& row = cursor->row;
  // The bytes stay where they are until the cursor moves on.
  auto blob = [&](std::string_view bytes) {
    sqlite3_result_blob(context, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
  };
  switch (column) {
    case 0:
      blob(row.label);
      break;
    case 1:
      blob(row.name);
      break;
    case 2:
      sqlite3_result_int64(context, row.size);
      break;
    case 3:
      blob(row.date);
      break;
    case 4:
      blob(row.time);
      break;
    case 5:
      cursor->description.assign(row.description);
      cursor->description.resize(CatalogueRecord::Layout()[5].width, row.pad);
      blob(cursor->description);
      break;
    case 6:
      blob(std::string_view(&row.flag1, 1));
      break;
    case 7:
      sqlite3_result_int64(context, row.flag2);
      break;
    default:
      sqlite3_result_null(context);
  }
  return SQLITE_OK;
}

int ScannedRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = static_cast<ScannedRowsCursor*>(cursor)->rowid;
  return SQLITE_OK;
}

// An eponymous table only (no xCreate): it exists for the copy's statement.
sqlite3_module ScannedRowsModule() {
  sqlite3_module module{};
  module.xConnect = ScannedConnect;
  module.xBestIndex = ScannedBestIndex;
  module.xDisconnect = ScannedDisconnect;
  module.xOpen = ScannedOpen;
  module.xClose = ScannedClose;
  module.xFilter = ScannedFilter;
  module.xNext = ScannedNext;
  module.xEof = ScannedEof;
  module.xColumn = ScannedColumn;
  module.xRowid = ScannedRowid;
  return module;
}

const sqlite3_module kScannedRowsModule = ScannedRowsModule();

// The URI of a file for a read-only ATTACH: every byte a URI could read as more
// than itself is escaped.
std::string ReadOnlyUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?mode=ro";
}

// The legacy column as a retrieve gives it, at the width of the new column: the
// stored bytes (a number's text, nothing for NULL) cut or padded with blanks.
std::string FittedText(const std::string& column, size_t legacy_width, size_t width) {
  // Padded to the legacy width first, then with blanks to the new one: a legacy
  // value longer than its column is cut there, as the legacy record holds it.
  std::string blanks;
  for (size_t i = 0; i < legacy_width; ++i) blanks += "20";
  std::string legacy = "substr(CAST(coalesce(CAST(" + Quoted(column) + " AS BLOB), x'') || x'" + blanks +
                       "' AS BLOB), 1, " + std::to_string(legacy_width) + ")";
  if (width == legacy_width) return legacy;
  std::string more;
  for (size_t i = legacy_width; i < width; ++i) more += "20";
  return "CAST(" + legacy + " || x'" + more + "' AS BLOB)";
}

// A legacy value of its declared type and width, widened with blanks: what
// FittedText gives for it, in one concatenation.
std::string WidenedText(const std::string& column, size_t legacy_width, size_t width) {
  std::string more;
  for (size_t i = legacy_width; i < width; ++i) more += "20";
  return "CAST(" + Quoted(column) + " || x'" + more + "' AS BLOB)";
}

}  // namespace

LegacyRowsCopy::LegacyRowsCopy(KeyedTableStore& store, int16_t legacy_handle, std::string index, int16_t handle)
    : store_(store), legacy_handle_(legacy_handle), handle_(handle), index_(std::move(index)) {
  store.SelectIndex(legacy_handle, index_);
  Connection& from = *detail::StoreAccess::Cursor(store, legacy_handle).shared_connection();
  connection_ = detail::StoreAccess::Cursor(store, handle).shared_connection();
  const RecordLayout& legacy_layout = LegacyCatalogueRecord::Layout();
  detail::Statement key_query = from.Prepare("SELECT name FROM pragma_index_info(?1)");
  sqlite3_bind_text(key_query.get(), 1, index_.data(), static_cast<int>(index_.size()), SQLITE_STATIC);
  from.Step(key_query.get());
  const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(key_query.get(), 0));
  key_ = legacy_layout[detail::ColumnNamed(from, legacy_layout, key ? key : "")].name;

  auto encoding = [](const Connection& connection) {
    detail::Statement query = connection.Prepare("PRAGMA encoding");
    connection.Step(query.get());
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
    return std::string(text ? text : "");
  };
  if (encoding(from) != encoding(*connection_)) return;
  detail::Statement attach = connection_->Prepare("ATTACH ?1 AS " + std::string(kLegacySchema));
  legacy_path_ = from.path();
  const std::string uri = ReadOnlyUri(legacy_path_);
  sqlite3_bind_text(attach.get(), 1, uri.data(), static_cast<int>(uri.size()), SQLITE_STATIC);
  // What keeps the legacy file from being attached is said of that file.
  if (sqlite3_step(attach.get()) != SQLITE_DONE) from.Fail(sqlite3_errmsg(connection_->db()));
  attached_ = true;
}

LegacyRowsCopy::~LegacyRowsCopy() {
  if (!attached_) return;
  sqlite3_exec(connection_->db(), ("DETACH " + std::string(kLegacySchema)).c_str(), nullptr, nullptr, nullptr);
}

int64_t LegacyRowsCopy::Run(const std::function<void(int64_t)>& progress) {
  Connection& to = *connection_;
  if (!to.in_transaction()) to.Fail("a copy of legacy rows needs a transaction");
  if (!attached_) return CopyRowByRow(progress);
  const RecordLayout& legacy_layout = LegacyCatalogueRecord::Layout();
  const RecordLayout& layout = CatalogueRecord::Layout();
  // Values as the legacy program wrote them are taken as they are (the
  // description widened); any other row makes the copy start again with every
  // value fitted as a retrieve fits it.
  std::string columns, plain, fitted, checked;
  for (size_t i = 0; i < layout.size(); ++i) {
    const ColumnDeclaration& column = layout[i];
    const ColumnDeclaration& old_column = legacy_layout[i];
    const std::string separator = i ? ", " : "";
    columns += separator + Quoted(column.name);
    checked += separator + Quoted(old_column.name);
    plain += separator + (column.width == old_column.width ? Quoted(old_column.name)
                                                           : WidenedText(old_column.name, old_column.width, column.width));
    fitted += separator + (column.type == ColumnType::kText
                               ? FittedText(old_column.name, old_column.width, column.width)
                               : "dorv_clamped(" + Quoted(old_column.name) + ", " + std::to_string(old_column.width) + ")");
  }
  auto copy_sql = [&](const std::string& values, const std::string& arguments) {
    return "INSERT INTO " + Quoted(kCatalogueTable) + " (" + columns + ") SELECT " + values + " FROM " +
           std::string(kLegacySchema) + "." + Quoted(kLegacyCatalogueTable) + " INDEXED BY " + Quoted(index_) +
           " WHERE dorv_copied(" + arguments + ") ORDER BY " + Quoted(key_) + ", rowid";
  };
  const std::string scan_sql = "SELECT " + checked + " FROM " + Quoted(kLegacyCatalogueTable) + " INDEXED BY " +
                               Quoted(index_) + " ORDER BY " + Quoted(key_) + ", rowid";

  to.BeforeChange();
  CopyState state;
  state.progress = &progress;
  state.check = true;
  state.layout = &legacy_layout;
  sqlite3* db = to.db();
  to.Check(sqlite3_create_function(db, "dorv_copied", -1, SQLITE_UTF8, &state, CopiedFunction, nullptr, nullptr));
  to.Check(sqlite3_create_function(db, "dorv_clamped", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, ClampedFunction,
                                   nullptr, nullptr));
  std::exception_ptr failure;
  try {
    feed_.reset();
    const bool feeding = CanFeedImage(copy_sql(plain, checked));
    to.Execute("SAVEPOINT dorv_legacy_copy");
    // Starts the pass again from nothing.
    auto again = [&] {
      to.Execute("ROLLBACK TO dorv_legacy_copy");
      state.told = std::max(state.told, state.rows);
      state.rows = 0;
      feed_.reset();
      if (feeding) feed_ = std::make_unique<detail::SearchImageFeed>();
      state.feed = feed_.get();
      state.feed_failed = false;
    };
    bool copied = false, odd = false;
    if (feeding && ReadsInRollbackMode()) {
      // The legacy file is read once, by the scan, which checks the values and
      // feeds the image; the copy inserts the rows it hands over.
      feed_ = std::make_unique<detail::SearchImageFeed>();
      RowQueue queue;
      LegacyScan scan(ReadOnlyUri(legacy_path_), scan_sql, *feed_, queue);
      ScannedRows source{&queue, &state};
      state.check = false;
      bool inserted = true;
      try {
        const int rc = sqlite3_create_module_v2(db, kScannedRowsPointer, &kScannedRowsModule, nullptr, nullptr);
        if (rc != SQLITE_OK && rc != SQLITE_MISUSE) to.Check(rc);  // misuse: made by an earlier copy
        detail::Statement copy = to.Prepare("INSERT INTO " + Quoted(kCatalogueTable) + " (" + columns + ") SELECT " +
                                            columns + " FROM dorv_scanned_rows(?1)");
        sqlite3_bind_pointer(copy.get(), 1, &source, kScannedRowsPointer, nullptr);
        to.Step(copy.get());
      } catch (const StoreFailure&) {
        if (state.failure || !source.stream_failed) throw;
        inserted = false;
      }
      queue.Close();
      const LegacyScan::Result scanned = scan.Wait();
      odd = scanned.odd_row;
      copied = inserted && scanned.read_all && !odd && scanned.rows == state.rows;
      if (!copied) again();
    } else if (feeding) {
      feed_ = std::make_unique<detail::SearchImageFeed>();
      state.feed = feed_.get();
    }
    if (!copied && !odd) {
      state.check = true;
      try {
        detail::Statement copy = to.Prepare(copy_sql(plain, checked));
        to.Step(copy.get());
        copied = true;
      } catch (const StoreFailure&) {
        if (!state.odd_row || state.failure) throw;
        again();
      }
    }
    if (!copied) {
      // The image is fed the fitted values, as they are inserted.
      state.check = false;
      state.layout = &layout;
      detail::Statement copy = to.Prepare(copy_sql(fitted, feeding ? fitted : ""));
      to.Step(copy.get());
    }
    to.Execute("RELEASE dorv_legacy_copy");
    if (state.feed_failed) feed_.reset();
    // The rest of the image is made while the caller builds the indexes.
    if (feed_) feed_->Finish();
  } catch (...) {
    failure = std::current_exception();
    feed_.reset();
  }
  // The state dies with this call; the function must not outlive it.
  sqlite3_create_function(db, "dorv_copied", -1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
  if (state.failure) std::rethrow_exception(state.failure);
  if (failure) std::rethrow_exception(failure);
  return state.rows;
}

// The rows reach dorv_copied in the order they are inserted, under rowids from
// 1, only into an empty table and with no sort between the scan and the insert.
bool LegacyRowsCopy::CanFeedImage(const std::string& copy_sql) const {
  const Connection& to = *connection_;
  if (to.SingleInteger("SELECT count(*) FROM (SELECT 1 FROM " + Quoted(kCatalogueTable) + " LIMIT 1)") != 0) {
    return false;
  }
  detail::Statement plan = to.Prepare("EXPLAIN QUERY PLAN " + copy_sql);
  while (to.Step(plan.get()) == SQLITE_ROW) {
    const std::string_view step = detail::ColumnBytes(plan.get(), 3);
    if (step.find("TEMP B-TREE") != std::string_view::npos) return false;
  }
  return true;
}

// Whether the legacy file keeps a rollback journal, and this connection's
// transaction now holds its read: no writer can then change it before the
// transaction ends, and a second reader sees what the copy sees.
bool LegacyRowsCopy::ReadsInRollbackMode() const {
  const Connection& to = *connection_;
  detail::Statement mode = to.Prepare("PRAGMA " + std::string(kLegacySchema) + ".journal_mode");
  if (to.Step(mode.get()) != SQLITE_ROW || detail::ColumnBytes(mode.get(), 0) == "wal") return false;
  mode.reset();
  to.SingleInteger("SELECT count(*) FROM (SELECT 1 FROM " + std::string(kLegacySchema) + "." +
                   Quoted(kLegacyCatalogueTable) + " LIMIT 1)");
  return true;
}

bool LegacyRowsCopy::KeepSearchImage() {
  const bool written = feed_ && feed_->Write(*connection_);
  feed_.reset();
  if (!written) detail::KeepSearchImage(*connection_);
  return written;
}

int64_t LegacyRowsCopy::CopyRowByRow(const std::function<void(int64_t)>& progress) {
  LegacyCatalogueRecord old_row;
  CatalogueRecord new_row;
  int64_t rows = 0;
  // The end is tested before the first row: an empty legacy table copies nothing.
  for (store_.MoveFirst(legacy_handle_); !store_.EndOfTable(legacy_handle_); store_.MoveNext(legacy_handle_)) {
    store_.Retrieve(legacy_handle_, old_row);
    ++rows;
    if (progress) progress(rows);
    new_row.CDISKLABEL = old_row.CDISKLABEL.view();
    new_row.CFILENAME = old_row.CFILENAME.view();
    new_row.CFILESIZE = old_row.CFILESIZE;
    new_row.CFILEDATE = old_row.CFILEDATE.view();
    new_row.CFILETIME = old_row.CFILETIME.view();
    new_row.CFILEDESC = old_row.CFILEDESC.view();  // and 160 blanks
    new_row.CFLAG1 = old_row.CFLAG1.view();
    new_row.CFLAG2 = old_row.CFLAG2;
    store_.Insert(handle_, new_row);
  }
  return rows;
}

}  // namespace dorv::store
