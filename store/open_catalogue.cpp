#include "store/open_catalogue.h"

#include "console/screen.h"
#include "console/text_attributes.h"
#include "platform/host_path.h"
#include "store/catalogue_record.h"

namespace dorv::store {
namespace {

using console::InfoAttr;

struct CatalogueIndex {
  const char* progress_line;
  IndexDeclaration declaration;
};

constexpr CatalogueIndex kIndexes[] = {
    {"Building File Name Index...", {"FileName", "CFileName", true}},
    {"Building Volume Name Index...", {"VolName", "CDiskLabel", true}},
    {"Building File Size Index...", {"DSize", "CFileSize", true}},
};

constexpr IndexDeclaration kDeclarations[] = {kIndexes[0].declaration, kIndexes[1].declaration,
                                              kIndexes[2].declaration};

void Announce(console::Console& console, const char* line, int16_t& screen_row) {
  console::PrintAt(console, line, screen_row, 1, InfoAttr);
  screen_row = static_cast<int16_t>(screen_row + 1);
}

}  // namespace

void BuildCatalogueIndexes(console::Console& console, KeyedTableStore& store, int16_t handle, int16_t& screen_row) {
  for (const auto& index : kIndexes) {
    Announce(console, index.progress_line, screen_row);
    const IndexDeclaration& declared = index.declaration;
    store.CreateIndex(handle, std::string(declared.name), std::string(declared.column), declared.duplicates_allowed);
  }
}

void BuildCatalogueIndexesQuietly(KeyedTableStore& store, int16_t handle) {
  for (const IndexDeclaration& declared : kDeclarations) {
    store.CreateIndex(handle, std::string(declared.name), std::string(declared.column), declared.duplicates_allowed);
  }
}

void OpenCatalogue(console::Console& console, KeyedTableStore& store, const std::string& database_path,
                   int16_t& screen_row, int16_t& handle) {
  handle = store.NextHandle();
  // Asked before the open, which creates the file.
  bool existed = platform::HostFileExists(database_path);
  store.Open(database_path, kCatalogueTable, CatalogueRecord::Layout(), handle, kDeclarations,
             [&](const IndexDeclaration& declared) {
               if (existed) return;
               for (const auto& index : kIndexes) {
                 if (index.declaration.name == declared.name) Announce(console, index.progress_line, screen_row);
               }
             });
}

}  // namespace dorv::store
