#include "store/replace_disk_rows.h"

#include "store/catalogue_search.h"
#include "store/connection.h"
#include "store/store_access.h"

namespace dorv::store {

bool ReplaceDiskRows(KeyedTableStore& store, int16_t handle, std::string_view label,
                     std::span<const CatalogueRecord> rows, const ReplaceProgress& progress,
                     const DiskSource* source) {
  Transaction transaction(store, handle);
  detail::Connection& connection = *detail::StoreAccess::Cursor(store, handle).shared_connection();
  // Before the rows change, so that the triggers see them go.
  detail::KeepDiskSourcesSchema(connection);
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
  KeepSearchImage(store, handle);
  transaction.Commit();
  return existed;
}

}  // namespace dorv::store
