#include "store/replace_disk_rows.h"

#include "store/catalogue_search.h"
#include "store/connection.h"
#include "store/search_image.h"
#include "store/store_access.h"

namespace dorv::store {
namespace {

detail::Connection& ConnectionOf(KeyedTableStore& store, int16_t handle) {
  return *detail::StoreAccess::Cursor(store, handle).shared_connection();
}

// The source rows' table and triggers, before any row of the transaction changes,
// so that the triggers see them go. Nobody else changes the schema while the
// transaction writes, so once is enough for all its disks.
void KeepSchema(KeyedTableStore& store, int16_t handle) { detail::KeepDiskSourcesSchema(ConnectionOf(store, handle)); }

// The replacement itself, inside the caller's transaction, after KeepSchema.
bool ReplaceInTransaction(KeyedTableStore& store, int16_t handle, std::string_view label,
                          std::span<const CatalogueRecord> rows, const ReplaceProgress& progress,
                          const DiskSource* source) {
  detail::Connection& connection = ConnectionOf(store, handle);
  store.SelectIndex(handle, "VolName");
  store.SeekEqual(handle, label);
  bool existed = !store.EndOfTable(handle);
  if (existed && progress.deleting) progress.deleting();
  // One statement: a seek and a delete per row cost a third of a large disk's time.
  if (existed) store.DeleteEqual(handle, label);
  if (!rows.empty()) {
    if (progress.adding) progress.adding();
    for (const CatalogueRecord& row : rows) store.Insert(handle, row);
  }
  if (source) detail::WriteDiskSource(connection, label, *source);
  return existed;
}

}  // namespace

bool ReplaceDiskRows(KeyedTableStore& store, int16_t handle, std::string_view label,
                     std::span<const CatalogueRecord> rows, const ReplaceProgress& progress,
                     const DiskSource* source) {
  Transaction transaction(store, handle);
  KeepSchema(store, handle);
  const bool existed = ReplaceInTransaction(store, handle, label, rows, progress, source);
  KeepSearchImage(store, handle);
  transaction.Commit();
  return existed;
}

// A shelf's rows reach the indexes in no order: with SQLite's default 2 MB of
// pages, a thousand floppies read 36,000 index pages back from the file.
constexpr int64_t kBatchCacheKib = 16 * 1024;

DiskBatch::DiskBatch(KeyedTableStore& store, int16_t handle, std::chrono::milliseconds interval)
    : store_(store), handle_(handle), interval_(interval) {
  const std::shared_ptr<detail::Connection>& connection =
      detail::StoreAccess::Cursor(store_, handle_).shared_connection();
  connection_ = connection;
  cache_size_ = connection->SingleInteger("PRAGMA cache_size");
  connection->Execute("PRAGMA cache_size = -" + std::to_string(kBatchCacheKib));
}

DiskBatch::~DiskBatch() {
  transaction_.reset();
  if (std::shared_ptr<detail::Connection> connection = connection_.lock()) {
    const std::string sql = "PRAGMA cache_size = " + std::to_string(cache_size_);
    sqlite3_exec(connection->db(), sql.c_str(), nullptr, nullptr, nullptr);
  }
}

void DiskBatch::Begin() {
  if (transaction_) return;
  transaction_.emplace(store_, handle_);
  begun_ = std::chrono::steady_clock::now();
  KeepSchema(store_, handle_);
}

void DiskBatch::Commit() {
  if (transaction_) transaction_->Commit();
  transaction_.reset();
  pending_ = 0;
}

bool DiskBatch::Replace(std::string_view label, std::span<const CatalogueRecord> rows, const DiskSource& source) {
  return Replace(label, rows, &source);
}

bool DiskBatch::Replace(std::string_view label, std::span<const CatalogueRecord> rows, const DiskSource* source) {
  Begin();
  const bool existed = ReplaceInTransaction(store_, handle_, label, rows, {}, source);
  ++pending_;
  rows_changed_ = true;
  return existed;
}

void DiskBatch::UpdateSourcePath(std::string_view label, std::string_view path) {
  Begin();
  UpdateDiskSourcePath(store_, handle_, label, path);
  ++pending_;
}

bool DiskBatch::CommitIfDue() {
  if (!transaction_ || std::chrono::steady_clock::now() - begun_ < interval_) return false;
  // The disks changed so far are read by every search: past their limit they are
  // folded into the image now; a rebuild waits for Finish.
  if (rows_changed_) detail::KeepSearchImage(ConnectionOf(store_, handle_), true);
  Commit();
  return true;
}

void DiskBatch::Finish() {
  if (rows_changed_) {
    Begin();
    KeepSearchImage(store_, handle_);
  }
  Commit();
  rows_changed_ = false;
}

}  // namespace dorv::store
