// Legacy catalogues for the converter's tests: DORV-DB.MDB with CatTable and its
// FileName index, made through the store as the older program laid it out.
#pragma once

#include <string>
#include <vector>

#include "store/catalogue_record.h"
#include "store/keyed_table.h"

namespace dorv::testing {

inline store::LegacyCatalogueRecord LegacyRow(std::string_view label, std::string_view name,
                                              std::string_view description = "", int32_t size = 0) {
  store::LegacyCatalogueRecord row;
  row.CDISKLABEL = label;
  row.CFILENAME = name;
  row.CFILESIZE = size;
  row.CFILEDATE = " 3-07-94";
  row.CFILETIME = " 9:30 ";
  row.CFILEDESC = description;
  row.CFLAG1 = std::string_view("\0", 1);
  row.CFLAG2 = 0;
  return row;
}

inline void MakeLegacyCatalogue(const std::string& path, const std::vector<store::LegacyCatalogueRecord>& rows,
                                bool with_index = true) {
  store::KeyedTableStore store;
  store.Open(path, store::kLegacyCatalogueTable, store::LegacyCatalogueRecord::Layout(), 1);
  if (with_index) store.CreateIndex(1, "FileName", "CFILENAME", true);
  store::Transaction transaction(store, 1);
  for (const auto& row : rows) store.Insert(1, row);
  transaction.Commit();
}

// Every row of CatTable2 in FileName order.
inline std::vector<store::CatalogueRecord> CatalogueRows(const std::string& path) {
  store::KeyedTableStore store;
  store.Open(path, store::kCatalogueTable, store::CatalogueRecord::Layout(), 1, store::Access::kReadOnly);
  store.SelectIndex(1, "FileName");
  std::vector<store::CatalogueRecord> rows;
  store::CatalogueRecord row;
  for (store.MoveFirst(1); !store.EndOfTable(1); store.MoveNext(1)) {
    store.Retrieve(1, row);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace dorv::testing
