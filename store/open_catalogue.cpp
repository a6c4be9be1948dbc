#include "store/open_catalogue.h"

#include "console/screen.h"
#include "platform/host_path.h"
#include "store/catalogue_record.h"

namespace dorv::store {
namespace {

constexpr int InfoAttr = 10;  // light green on black, as the programs' own

struct CatalogueIndex {
  const char* progress_line;
  const char* index;
  const char* column;
};

constexpr CatalogueIndex kIndexes[] = {
    {"Building File Name Index...", "FileName", "CFileName"},
    {"Building Volume Name Index...", "VolName", "CDiskLabel"},
    {"Building File Size Index...", "DSize", "CFileSize"},
};

}  // namespace

void BuildCatalogueIndexes(console::Console& console, KeyedTableStore& store, int16_t handle, int16_t& screen_row) {
  for (const auto& index : kIndexes) {
    console::PrintAt(console, index.progress_line, screen_row, 1, InfoAttr);
    screen_row = static_cast<int16_t>(screen_row + 1);
    store.CreateIndex(handle, index.index, index.column, true);
  }
}

void BuildCatalogueIndexesQuietly(KeyedTableStore& store, int16_t handle) {
  for (const auto& index : kIndexes) store.CreateIndex(handle, index.index, index.column, true);
}

void OpenCatalogue(console::Console& console, KeyedTableStore& store, const std::string& database_path,
                   int16_t& screen_row, int16_t& handle) {
  handle = store.NextHandle();
  // Asked before the open, which creates the file.
  bool existed = platform::HostFileExists(database_path);
  bool created_table = store.Open(database_path, kCatalogueTable, CatalogueRecord::Layout(), handle);
  if (!existed) {
    BuildCatalogueIndexes(console, store, handle, screen_row);
  } else if (created_table) {
    BuildCatalogueIndexesQuietly(store, handle);
  }
}

}  // namespace dorv::store
