#include "converter/converter_program.h"

#include <chrono>

#include "console/console.h"
#include "console/hard_drive_check.h"
#include "console/number_format.h"
#include "console/program_path.h"
#include "console/screen.h"
#include "console/strings.h"
#include "converter/catalogue_opening.h"
#include "store/catalogue_search.h"
#include "store/catalogue_record.h"
#include "store/disk_sources.h"
#include "store/legacy_copy.h"
#include "store/open_catalogue.h"

namespace dorv::converter {
namespace {

using namespace console;

// The progress line, drawn only every so often: drawing every row would cost more
// than the copy, and no one reads a counter faster than the screen refreshes.
class ProgressLine {
 public:
  ProgressLine(Console& console, int row) : console_(console), row_(row) {}

  void Show(int64_t count) {
    // The clock itself is read only every so many rows.
    if (shown_ != 0 && ++calls_ % kRowsPerLook != 0) return;
    auto now = std::chrono::steady_clock::now();
    if (shown_ != 0 && now - last_ < kInterval) return;
    Draw(count);
    last_ = now;
  }

  // The final count is always the one left on screen.
  void Finish(int64_t count) {
    if (count > 0 && shown_ != count) Draw(count);
  }

 private:
  static constexpr std::chrono::milliseconds kInterval{40};
  static constexpr int64_t kRowsPerLook = 256;

  void Draw(int64_t count) {
    PrintAt(console_, "Converting Record:  " + NumberText(count), row_, 1, AlertAttr);
    shown_ = count;
  }

  Console& console_;
  int row_;
  int64_t shown_ = 0, calls_ = 0;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

void StartConverter(ConverterContext& context) {
  Console& console = context.console;
  std::string title_line = TitleLine(TitleText);
  ClearScreen(console);
  context.ScreenRow = static_cast<int16_t>(CursorRow(console));
  PrintAt(console, title_line, context.ScreenRow, 1, TitleAttr);
  context.ScreenRow = static_cast<int16_t>(context.ScreenRow + 2);

  std::string prefix = ProgramDirectory(console);
  context.LegacyPath = prefix + "DORV-DB.MDB";
  context.NewPath = prefix + "DORV-DB2.MDB";

  RequireHardDrive(console, context.LegacyPath, "Sorry, Dorv Convert must be run from a hard drive (C: or above).",
                   context.ScreenRow);
  // Made even though the legacy file cannot be in it yet: the user is told to put it there.
  MakeDataDirectory(console);

  OpenLegacyCatalogue(context);
  CreateCatalogue(context);
}

void CopyCatalogue(ConverterContext& context) {
  store::KeyedTableStore& store = context.store;
  ProgressLine progress(context.console, context.ScreenRow);
  {
    // One statement, the rows in the legacy FileName order; the count is wider
    // than the legacy 16-bit counter, so it stays true past 32,767.
    store::LegacyRowsCopy copy(store, context.LegacyHandle, "FileName", context.NewHandle);
    store::Transaction transaction(store, context.NewHandle);
    const int64_t copied = copy.Run([&progress](int64_t count) { progress.Show(count); });
    progress.Finish(copied);
    store::BuildCatalogueIndexesQuietly(store, context.NewHandle);
    // The source rows' schema first: the image keeps the schema version it was
    // built under, and one changed after it would leave the image unused.
    store::KeepDiskSourcesSchema(store, context.NewHandle);
    copy.KeepSearchImage();
    transaction.Commit();
  }
  store.Close(context.LegacyHandle);
  store.Close(context.NewHandle);
  // A dorv or another converter that made the catalogue meanwhile keeps it.
  if (!context.Staged->Publish()) RefuseExistingCatalogue(context);

  context.ScreenRow = static_cast<int16_t>(context.ScreenRow + 2);
  PrintAt(context.console, "Conversion complete.", context.ScreenRow, 1, AlertAttr);
  context.ScreenRow = static_cast<int16_t>(context.ScreenRow + 2);
  PrintAt(context.console, "Thanks for using DORV.", context.ScreenRow, 1, AlertAttr);
  Locate(context.console, 22, 1);
}

void RunConverter(Console& console, store::KeyedTableStore& store, int16_t& screen_row) {
  ConverterContext context(console, store, screen_row);
  StartConverter(context);
  CopyCatalogue(context);
  End(console);
}

}  // namespace dorv::converter
