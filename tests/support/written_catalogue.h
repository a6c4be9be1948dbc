// Catalogues written straight through the store, for tests that run dorv over
// rows they chose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/catalogue_record.h"
#include "store/catalogue_rows.h"
#include "store/catalogue_search.h"
#include "store/keyed_table.h"
#include "store/open_catalogue.h"

namespace dorv::testing {

// A file of 100 bytes from 3 July 1994, 13:05.
inline store::CatalogueRecord CatalogueFile(const std::string& label, const std::string& name,
                                            const std::string& extension, const std::string& description = "") {
  return store::FileRow(label, {name, extension, 100, " 3-07-94", "13:05 ", description});
}

// The rows into the catalogue at path, indexed as dorv indexes it; the search
// image rebuilt afterwards when asked.
inline void WriteCatalogue(const std::string& path, const std::vector<store::CatalogueRecord>& rows,
                           bool with_search_image = false) {
  store::KeyedTableStore store;
  const int16_t handle = 1;
  store.Open(path, store::kCatalogueTable, store::CatalogueRecord::Layout(), handle);
  store::BuildCatalogueIndexesQuietly(store, handle);
  store::Transaction transaction(store, handle);
  for (const auto& row : rows) store.Insert(handle, row);
  transaction.Commit();
  if (with_search_image) store::RebuildSearchImage(store, handle);
}

}  // namespace dorv::testing
