// The converter's two tables: the legacy catalogue, read only, and the new
// catalogue, which must not exist yet.
#pragma once

#include "converter/converter_context.h"

namespace dorv::converter {

// Opens CatTable of the legacy file read-only under a new handle. A missing file
// is said on screen and ends the program; nothing is created.
void OpenLegacyCatalogue(ConverterContext& context);

// Creates the new table, in a staged file, under a new handle, after the
// introduction, and shows the lines of its three indexes, which the copy makes
// once its rows are in; abandoned staged files are removed first. A DORV-DB2.MDB
// already there is refused; neither file is changed.
void CreateCatalogue(ConverterContext& context);

// The refusal of an existing DORV-DB2.MDB, from ScreenRow on: the user is told to
// delete it, both tables are closed and the program ends.
[[noreturn]] void RefuseExistingCatalogue(ConverterContext& context);

}  // namespace dorv::converter
