// The converter's two tables: the legacy catalogue, read only, and the new
// catalogue, which must not exist yet.
#pragma once

#include "converter/converter_context.h"

namespace dorv::converter {

// Opens CatTable of the legacy file read-only under a new handle. A missing file
// is said on screen and ends the program; nothing is created.
void OpenLegacyCatalogue(ConverterContext& context);

// Creates the new file with CatTable2 and its three indexes under a new handle,
// after the introduction. A file already there is said on screen and ends the
// program; neither file is changed.
void CreateCatalogue(ConverterContext& context);

}  // namespace dorv::converter
