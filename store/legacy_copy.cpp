#include "store/legacy_copy.h"

#include <algorithm>
#include <atomic>
#include <exception>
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

// The legacy rows read a second time, on a thread and connection of their own,
// in the copy's order: the values are checked and the image fed there, off the
// copy's path. The caller's transaction must hold its read of the legacy file
// from before the start, so that no writer comes between the two reads.
class LegacyScan {
 public:
  struct Result {
    bool read_all = false;  // false when the scan failed or was stopped
    bool odd_row = false;   // a value not of its declared type and width
    int64_t rows = 0;
  };

  LegacyScan(std::string uri, std::string sql, detail::SearchImageFeed& feed)
      : uri_(std::move(uri)), sql_(std::move(sql)), feed_(feed), thread_([this] { Scan(); }) {}
  ~LegacyScan() {
    if (!thread_.joinable()) return;
    stop_ = true;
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
      std::string packed;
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
        ++result_.rows;
      }
      result_.read_all = !stop_ && (rc == SQLITE_DONE || result_.odd_row);
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
  }

  std::string uri_, sql_;
  detail::SearchImageFeed& feed_;
  std::atomic<bool> stop_{false};
  Result result_;
  std::thread thread_;
};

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
      // The copy only counts; the checks and the image are the scan's.
      feed_ = std::make_unique<detail::SearchImageFeed>();
      LegacyScan scan(ReadOnlyUri(legacy_path_), scan_sql, *feed_);
      state.check = false;
      detail::Statement copy = to.Prepare(copy_sql(plain, ""));
      to.Step(copy.get());
      const LegacyScan::Result scanned = scan.Wait();
      odd = scanned.odd_row;
      copied = scanned.read_all && !odd;
      if (copied && scanned.rows != state.rows) feed_.reset();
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
