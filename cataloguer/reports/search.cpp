#include "cataloguer/reports/search.h"

#include "cataloguer/listing/listing.h"
#include "console/console.h"
#include "console/number_format.h"
#include "console/screen.h"
#include "console/strings.h"
#include "store/catalogue_search.h"
#include "store/keyed_table.h"
#include "store/open_catalogue.h"

namespace dorv::cataloguer {
namespace {


constexpr int kLastListingRow = 23;
// A listing that ends this low waits for a key, so that its end can be read.
constexpr int kLowestRowWithoutWait = 22;

struct Totals {
  int64_t matches = 0;  // rows listed, or disks counted by the report
  int64_t free_bytes = 0;
};

void NextRow(RunContext& context) { context.ScreenRow = static_cast<int16_t>(context.ScreenRow + 1); }

// A free-space row found by the search shows its figure and "Free".
void ShowAsFreeRow(store::CatalogueRecord& row) {
  row.CFILENAME = FreeBytesText(row.CFILESIZE);
  row.CFILEDATE = "Free";
}

std::string FirstClosingLine(const RunContext& context, const Totals& totals) {
  if (totals.matches == 0) return "No matches found.       ";
  if (context.options.FreeMode) {
    return std::to_string(totals.matches) + " disks containing a total of " + GroupedNumber(totals.free_bytes) +
           " free bytes.";
  }
  return "Matches found:  " + console::NumberText(totals.matches);
}

}  // namespace

int KeyHitColumn(size_t key_match, bool volume_search) {
  return key_match == std::string_view::npos ? 0 : static_cast<int>(key_match) + 1 + (volume_search ? 0 : 12);
}

int HitColumn(std::string_view label, std::string_view name, std::string_view description,
              std::string_view search_text, bool volume_search) {
  const console::WildPattern pattern(search_text);
  if (volume_search) return KeyHitColumn(pattern.Find(label), true);
  int found = KeyHitColumn(pattern.Find(name), false);
  if (found > 0) return found;
  size_t in_description = pattern.Find(description);
  return in_description == std::string_view::npos ? 0 : static_cast<int>(in_description) + 41;
}

std::string GroupedNumber(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return value < 0 ? "-" + grouped : grouped;
}

void SearchCatalogue(RunContext& context) {
  console::Console& console = context.console;
  store::KeyedTableStore& store = context.store;
  const RunOptions& options = context.options;
  const std::string search_text = options.SearchText;
  int16_t handle = 0;
  store::OpenCatalogue(console, store, context.DatabasePath, context.ScreenRow, handle);

  Totals totals;
  int32_t count = 0;
  {
    // The report's rows, one a disk, are read faster than a reader thread starts
    // and hands them over; and it shows no description, so none is looked up.
    store::CatalogueSearch search(store, handle,
                                  {search_text, options.VolumeSearch, options.FreeMode, !options.FreeMode});
    if (options.FreeMode) {
      // Disks at or below the threshold are written but not counted, so the next
      // line goes over them on the screen.
      FreeReportTotals report;
      ListFreeReport(context, search, options.FreeThreshold, report);
      totals.matches = report.disks;
      totals.free_bytes = report.free_bytes;
    }
    store::DescriptionLookup lookup;
    store::CatalogueRecord free_row;
    while (const store::CatalogueRecord* next = options.FreeMode ? nullptr : search.NextRow(&lookup)) {
      // A hit in the description lies past column 40, where the listing shows no
      // typed text: only the label and the name count, as the search found them.
      int hit = KeyHitColumn(lookup.key_match, options.VolumeSearch);
      ++totals.matches;
      if (next->CFLAG1.view() == "F") {
        free_row = *next;
        ShowAsFreeRow(free_row);
        next = &free_row;
      }
      ListRow(context, *next, hit, search_text, &lookup);
    }
    count = search.RowCount();
  }
  store.Close(handle);

  if (context.ScreenRow > kLastListingRow) NewPage(context);
  console::PrintAt(console, FirstClosingLine(context, totals), context.ScreenRow, 1, InfoAttr);
  NextRow(context);
  console::PrintAt(console, "Total records:  " + console::NumberText(count), context.ScreenRow, 1, InfoAttr);
  NextRow(context);
  if (context.ScreenRow > kLowestRowWithoutWait) console::ReadKeyWaiting(console);
  console::Locate(console, context.ScreenRow, 1);
}

}  // namespace dorv::cataloguer
