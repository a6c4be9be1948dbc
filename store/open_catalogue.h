// Opening the catalogue table CatTable2 for one job, and building its three
// indexes when the database file is new.
#pragma once

#include <cstdint>
#include <string>

#include "store/keyed_table.h"

namespace dorv::console {
class Console;
}  // namespace dorv::console

namespace dorv::store {

// Chooses the next free handle into handle, opens CatTable2 in the database file
// and, when the file did not exist before, builds the indexes with their progress
// lines from screen_row on. An existing file that lacks the table or some of the
// indexes gets what it lacks without a word. The table and the indexes are made in
// one transaction, so two first runs at once both succeed and a kill leaves all or
// nothing. No index is selected on return.
void OpenCatalogue(console::Console& console, KeyedTableStore& store, const std::string& database_path,
                   int16_t& screen_row, int16_t& handle);

// Throws StoreFailure, naming the directory or the file and the reason, unless
// the catalogue can be opened for writing: its directory exists and takes new
// files (the journal goes beside the catalogue), and the catalogue, when there is
// one, is a regular file that can be read and written. Creates nothing, so a new
// catalogue's index lines come where the catalogue is made.
void RequireWritableCatalogue(const std::string& database_path);

// The three indexes of CatTable2 (FileName, VolName, DSize), each announced at
// column 1 of screen_row, which then advances.
void BuildCatalogueIndexes(console::Console& console, KeyedTableStore& store, int16_t handle, int16_t& screen_row);

// The same indexes without the progress lines.
void BuildCatalogueIndexesQuietly(KeyedTableStore& store, int16_t handle);

// Only the progress lines, for a builder that fills the table before it makes the
// indexes: one sort per index instead of three b-trees grown row by row.
void AnnounceCatalogueIndexes(console::Console& console, int16_t& screen_row);

}  // namespace dorv::store
