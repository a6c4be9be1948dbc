// Carrying the rows of a legacy catalogue into CatTable2 in one statement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "store/keyed_table.h"

namespace dorv::store {

namespace detail {
class Connection;
class SearchImageFeed;
}

// The legacy file attached, read only, to the staged catalogue's database for the
// copy, from construction to destruction; no transaction may be open there at
// either. The legacy index is looked for as SelectIndex looks, with its failures.
// A legacy file in another text encoding, which SQLite cannot attach, is walked
// and copied row by row instead.
class LegacyRowsCopy {
 public:
  LegacyRowsCopy(KeyedTableStore& store, int16_t legacy_handle, std::string index, int16_t handle);
  ~LegacyRowsCopy();
  LegacyRowsCopy(const LegacyRowsCopy&) = delete;
  LegacyRowsCopy& operator=(const LegacyRowsCopy&) = delete;

  // Copies every legacy row in the index's order (key, then rowid) into the
  // catalogue table, each as Retrieve reads it and Insert writes it (texts cut or
  // padded with blanks, the description widened to 200, integers clamped), under
  // the next rowids, inside the caller's transaction. progress is told the rows
  // copied so far, row by row, and may throw to stop the copy. Returns how many.
  int64_t Run(const std::function<void(int64_t)>& progress);
  // After Run, inside the same transaction: the catalogue's search image, made
  // from the rows the copy saw where it could (true), else from the table.
  bool KeepSearchImage();

 private:
  KeyedTableStore& store_;
  int16_t legacy_handle_, handle_;
  std::shared_ptr<detail::Connection> connection_;
  std::string index_, key_, legacy_path_;
  bool attached_ = false;
  std::unique_ptr<detail::SearchImageFeed> feed_;

  int64_t CopyRowByRow(const std::function<void(int64_t)>& progress);
  bool CanFeedImage(const std::string& copy_sql) const;
  bool ReadsInRollbackMode() const;
};

}  // namespace dorv::store
