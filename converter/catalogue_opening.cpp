/*
 * Opens the two tables a conversion works on and writes the text around them. The legacy table
 * comes first, so a missing source ends the run before anything is staged. The new table is then
 * built in a staged file, held in the context until CopyCatalogue publishes it. Every message
 * moves the shared ScreenRow on, which places the next one.
 */
#include "converter/catalogue_opening.h"

#include <algorithm>

#include "console/console.h"
#include "console/screen.h"
#include "platform/host_path.h"
#include "store/catalogue_record.h"
#include "store/keyed_table.h"
#include "store/open_catalogue.h"

namespace dorv::converter {
namespace {

// Prints at ScreenRow, then steps it, so it names the next free row afterwards.
void Line(ConverterContext& context, const std::string& text) {
  console::PrintAt(context.console, text, context.ScreenRow, 1, InfoAttr);
  context.ScreenRow = static_cast<int16_t>(context.ScreenRow + 1);
}

void Advance(ConverterContext& context, int rows) {
  context.ScreenRow = static_cast<int16_t>(context.ScreenRow + rows);
}

}  // namespace

void RefuseExistingCatalogue(ConverterContext& context) {
  console::Bell(context.console);
  // Entered with ScreenRow 12, the text takes rows 14 to 16 and the cursor goes to row 18; entered
  // with 3, it takes rows 5 to 7 and the cursor stops at 12.
  Advance(context, 2);
  Line(context, "A DORV-DB2.MDB file already exists.  You only need to convert the");
  Line(context, "old DORV-DB.MDB file once.  If an error has occurred you must");
  Line(context, "delete the current DORV-DB2.MDB file before running DORVCNVT again.");
  Advance(context, 1);
  // CreateCatalogue comes here before NewHandle is opened, and CopyCatalogue after closing both,
  // so Close has to accept a handle that is not open.
  context.store.Close(context.LegacyHandle);
  context.store.Close(context.NewHandle);
  // Below the lines when they come after the progress line.
  console::Locate(context.console, std::max<int>(12, context.ScreenRow), 1);
  console::End(context.console);
}

void OpenLegacyCatalogue(ConverterContext& context) {
  context.LegacyHandle = context.store.NextHandle();
  if (!platform::HostFileExists(context.LegacyPath)) {
    console::Bell(context.console);
    Line(context, "Old file '" + context.LegacyPath + "' was not found!");
    Line(context, "Please place DORVCNVT.EXE in the same directory as your DORV-DB.MDB file");
    Line(context, "and rerun DORVCNVT.EXE.");
    console::Locate(context.console, 12, 1);
    // Does not return; the Open below relies on that.
    console::End(context.console);
  }
  context.store.Open(context.LegacyPath, store::kLegacyCatalogueTable, store::LegacyCatalogueRecord::Layout(),
                     context.LegacyHandle, store::Access::kReadOnly);
}

void CreateCatalogue(ConverterContext& context) {
  context.NewHandle = context.store.NextHandle();
  RemoveAbandonedStagedFiles(context.NewPath);
  // An existing file is not opened at all: opening could add a missing table to it.
  if (CatalogueNameTaken(context.NewPath)) RefuseExistingCatalogue(context);
  // Creates and locks the file; unless published, it is removed when the context is destroyed.
  context.Staged.emplace(context.NewPath);
  context.store.Open(context.Staged->path(), store::kCatalogueTable, store::CatalogueRecord::Layout(),
                     context.NewHandle, store::Access::kStaged);

  Advance(context, 1);
  Line(context, "This program converts previous Dorv databases (filename: DORV-DB.MDB");
  Line(context, "to the new format required for Dorv versions 1.3 and above (filaname:");
  Line(context, "DORV-DB2.MDB).  This will allow the long (200 character) file descriptions");
  Line(context, "now supported by 4DOS.");
  Advance(context, 1);
  // Made after the copy; the lines keep their place on the screen.
  store::AnnounceCatalogueIndexes(context.console, context.ScreenRow);
}

}  // namespace dorv::converter
