// Cataloguing a disk again: every row filed under its label deleted and the new
// rows written, as one transaction, so that a disk never keeps half of its rows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "store/catalogue_record.h"
#include "store/disk_sources.h"
#include "store/keyed_table.h"
#include "store/transaction.h"

namespace dorv::store {

namespace detail {
class Connection;
}

// The caller's progress lines, in the order they belong: deleting when the seek
// has found the label's first row, before anything is deleted; adding before the
// first new row is inserted, and never when there are no new rows.
struct ReplaceProgress {
  std::function<void()> deleting;
  std::function<void()> adding;
};

// Selects VolName on the open catalogue table, deletes the label's rows (all of
// them, in one statement, once the seek has found the first), and inserts the rows as given (the free-space
// row among them; none at all for an empty disk). Needs no transaction open on
// the database; a failure, or an exception from a progress call, keeps the old
// rows whole. With a source, its row is written after the rows, in the same
// transaction; the label's old source row goes with its old rows. Returns
// whether old rows existed.
bool ReplaceDiskRows(KeyedTableStore& store, int16_t handle, std::string_view label,
                     std::span<const CatalogueRecord> rows, const ReplaceProgress& progress = {},
                     const DiskSource* source = nullptr);

// Many disks catalogued one after the other (a run over a whole shelf): each
// disk's rows and its source row replaced whole, as ReplaceDiskRows does, inside
// a transaction shared by the disks of about a second, so that thousands of disks
// cost few commits and a kill loses only whole disks of the last second. The
// search image follows each commit through its triggers; the changed disks are
// folded into it at the commit that takes them past their limit, and it is made
// anew at most once, when the batch finishes and its limits are passed.
class DiskBatch {
 public:
  explicit DiskBatch(KeyedTableStore& store, int16_t handle,
                     std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
  // What is not committed is rolled back.
  ~DiskBatch();
  DiskBatch(const DiskBatch&) = delete;
  DiskBatch& operator=(const DiskBatch&) = delete;

  // In the batch's transaction, begun when none is open. Returns whether old rows
  // existed. A failure leaves every disk since the last commit uncommitted.
  bool Replace(std::string_view label, std::span<const CatalogueRecord> rows, const DiskSource& source);
  // Without a source row: an empty disk, whose old rows only go.
  bool Replace(std::string_view label, std::span<const CatalogueRecord> rows, const DiskSource* source);
  // A moved source's new path, in the batch's transaction.
  void UpdateSourcePath(std::string_view label, std::string_view path);
  // Commits once the transaction has been open for the interval; whether it did.
  bool CommitIfDue();
  // Commits what is left and keeps the search image when rows changed; writes
  // nothing when nothing did. The batch may go on after it.
  void Finish();
  // Disks replaced or moved since the last commit.
  size_t pending() const { return pending_; }

 private:
  void Begin();
  void Commit();

  KeyedTableStore& store_;
  int16_t handle_;
  std::chrono::milliseconds interval_;
  std::optional<Transaction> transaction_;
  std::chrono::steady_clock::time_point begun_;
  size_t pending_ = 0;
  bool rows_changed_ = false;  // since the image was last kept
  // The connection's own cache size, given back at the end if it is still open.
  std::weak_ptr<detail::Connection> connection_;
  int64_t cache_size_ = 0;
};

}  // namespace dorv::store
