// Cataloguing a disk again: every row filed under its label deleted and the new
// rows written, as one transaction, so that a disk never keeps half of its rows.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "store/catalogue_record.h"
#include "store/disk_sources.h"
#include "store/keyed_table.h"

namespace dorv::store {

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

}  // namespace dorv::store
