#include "cataloguer/cataloguing/cataloguing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

#include "cataloguer/cataloguing/disk_loading.h"
#include "cataloguer/cataloguing/disk_rows.h"
#include "cataloguer/cataloguing/shelf.h"
#include "cataloguer/header.h"
#include "cataloguer/listing/listing.h"
#include "cataloguer/reports/help.h"
#include "console/console.h"
#include "console/disk.h"
#include "console/keyboard.h"
#include "console/number_format.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/key_codes.h"
#include "store/catalogue_rows.h"
#include "store/keyed_table.h"
#include "store/open_catalogue.h"
#include "store/replace_disk_rows.h"

namespace dorv::cataloguer {
namespace {

using console::PrintAt;
using platform::keys::kEnter;
using platform::keys::kEsc;

constexpr int kLabelColumn = 36;
constexpr size_t kLabelWidth = 11;
// Extra editing passes move the output down, but never so far that the lines of
// the disk would fall off the screen.
constexpr int16_t kLowestLabelRow = 16;

void NextRow(RunContext& context) { context.ScreenRow = static_cast<int16_t>(context.ScreenRow + 1); }

void NextLabelRow(RunContext& context) {
  if (context.ScreenRow < kLowestLabelRow) NextRow(context);
}

// Writes a line at column 1 of ScreenRow and moves below it.
void Line(RunContext& context, const std::string& text, int attribute) {
  PrintAt(context.console, text, context.ScreenRow, 1, attribute);
  NextRow(context);
}

// A refusal: the bell, the message at ScreenRow, the cursor two rows below it.
[[noreturn]] void Refuse(RunContext& context, const std::string& text, int attribute) {
  console::Bell(context.console);
  PrintAt(context.console, text, context.ScreenRow, 1, attribute);
  console::Locate(context.console, context.ScreenRow + 2, 1);
  console::End(context.console);
}

std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// The disk's rows as the catalogue now holds them, then the size of the whole
// catalogue. The walk stops at the first row of another label.
void ListDisk(RunContext& context, int16_t handle, const std::string& label) {
  store::KeyedTableStore& store = context.store;
  store::CatalogueRecord row;
  store.SelectIndex(handle, "VolName");
  store.SeekEqual(handle, label);
  while (!store.EndOfTable(handle)) {
    store.Retrieve(handle, row);
    if (row.CDISKLABEL.view() != label) break;
    if (row.CFLAG1.view() == "F") {
      ListFreeSpaceRow(context, row);
    } else {
      ListSummaryRow(context, row);
    }
    store.MoveNext(handle);
  }
  int32_t count = store.RowCount(handle);
  store.Close(handle);
  AdvanceRow(context);
  Line(context, "Total records:  " + console::NumberText(count), InfoAttr);
}

std::optional<store::DiskSource> SourceRow(const std::optional<platform::SourceFacts>& facts) {
  if (!facts) return std::nullopt;
  return store::SourceRowOf(*facts, LocalTimestamp());
}

// Replaces the disk's rows and lists them; an empty disk (no disk given) only
// loses its old rows, and its source row with them.
void CatalogueDisk(RunContext& context, const std::string& label, const LoadedDisk* disk, uint32_t free_bytes,
                   const std::optional<platform::SourceFacts>& facts) {
  int16_t handle = 0;
  store::OpenCatalogue(context.console, context.store, context.DatabasePath, context.ScreenRow, handle);
  std::vector<store::CatalogueRecord> rows;
  if (disk) rows = RowsOf(label, *disk, free_bytes);
  store::ReplaceProgress progress;
  progress.deleting = [&] {
    Line(context, "Deleting existing records for disk " + console::TrimBlanks(label) + "...", AlertAttr);
  };
  progress.adding = [&] { Line(context, "Adding new files to database...", InfoAttr); };
  const std::optional<store::DiskSource> source = rows.empty() ? std::nullopt : SourceRow(facts);
  store::ReplaceDiskRows(context.store, handle, label, rows, progress, source ? &*source : nullptr);
  if (rows.empty()) {
    console::CloseAllFiles(context.console);
    return;
  }
  ListDisk(context, handle, label);
}

// "<path>: <reason>. N takes the next disk." in 80 columns, the path cut from
// the left.
std::string SourceLine(const console::NotReadySource& source) {
  constexpr size_t kWidth = 80;
  const std::string rest = ": " + source.reason + ". N takes the next disk.";
  std::string path = source.path;
  if (path.size() + rest.size() > kWidth) {
    const std::string cut = "...";
    const size_t room = kWidth - std::min(kWidth, rest.size() + cut.size());
    path = cut + path.substr(path.size() - std::min(path.size(), room));
  }
  return (path + rest).substr(0, kWidth);
}

// Ends the run, or with /mul brings in the next disk.
void EndOfDisk(RunContext& context) {
  console::Console& console = context.console;
  if (!context.options.MultiDisk) {
    console::Locate(console, context.ScreenRow, 1);
    console::End(console);
  }
  PrintAt(console, "Insert NEXT disk and press a key or press ESC to EXIT", context.ScreenRow, 1, AlertAttr);
  if (console::WaitKey(console) == kEsc) {
    console::Locate(console, context.ScreenRow, 1);
    console::End(console);
  }
  console::NextDisk(console, context.options.Drive);
  DrawHeader(context);
}

}  // namespace

void CheckDrive(RunContext& context) {
  if (console::DriveValid(context.console, context.options.Drive)) return;
  Refuse(context, "Drive " + context.options.Drive + " is not valid.", AlertAttr);
}

void ShowNotReady(RunContext& context) {
  console::Console& console = context.console;
  const std::string& drive = context.options.Drive;
  console::Bell(console);
  PrintAt(console, "Drive " + drive + " is not ready.", context.ScreenRow, 10, AlertAttr);
  NextRow(context);
  PrintAt(console, "Please insert a disk into Drive " + drive + " and press a key or", context.ScreenRow, 10,
          AlertAttr);
  NextRow(context);
  PrintAt(console, "press H for Help or", context.ScreenRow, 10, AlertAttr);
  NextRow(context);
  PrintAt(console, "press ESC to EXIT", context.ScreenRow, 10, AlertAttr);
  // A changer says which of its disks failed, and can move past it.
  auto source = console::ChangerNotReady(console, drive);
  if (source) {
    NextRow(context);
    PrintAt(console, SourceLine(*source), context.ScreenRow, 1, AlertAttr);
  }
  int key = console::WaitKey(console);
  if (key == kEsc) {
    console::Locate(console, context.ScreenRow + 1, 1);
    console::End(console);
  }
  if (key == 'H' || key == 'h') {
    console::ClearScreen(console);
    ShowHelp(context);
  }
  if (source && (key == 'N' || key == 'n')) console::NextDisk(console, drive);
  DrawHeader(context);
}

void WaitUntilReady(RunContext& context) {
  while (!console::DiskReady(context.console, context.options.Drive)) ShowNotReady(context);
}

std::string ConfirmLabel(RunContext& context, const std::set<std::string>& labels_used) {
  console::Console& console = context.console;
  const std::string& drive = context.options.Drive;
  const std::string read_label = console::VolumeLabel(console, drive);
  std::string label = read_label;
  PrintAt(console, "Volume ID of Disk in Drive " + drive + " is:  ", context.ScreenRow, 1, NormalAttr);
  const int16_t field_row = context.ScreenRow;
  console::NumLockOn(console);

  std::string trimmed;
  std::string warned;  // a label of this run the user was told about
  for (;;) {
    int16_t code = 0;
    while (code != kEnter) {
      label = Padded(label, kLabelWidth);
      int16_t length = static_cast<int16_t>(kLabelWidth);
      console::FieldEdit(console, label, length, code, 0, 0, NormalAttr, TitleAttr, field_row, kLabelColumn);
      NextLabelRow(context);
      if (code == kEsc) Refuse(context, "Aborted by user.", InfoAttr);
      // A character typed into the last cell ends the editing as Enter does.
      if (code >= '0' && code <= 'z') break;
    }
    trimmed = console::TrimBlanks(label);
    if (trimmed.empty()) Refuse(context, "A valid volume label is required.", AlertAttr);
    // Two disks of one run under one label would share one set of rows: the
    // second replaces the first only when the user confirms it.
    if (!labels_used.count(Padded(trimmed, kLabelWidth)) || warned == trimmed) break;
    console::Bell(console);
    PrintAt(console, "Disk " + trimmed + " was catalogued earlier in this run.", context.ScreenRow, 1, AlertAttr);
    NextLabelRow(context);
    warned = trimmed;
  }

  // Compared with the disk's own label, however many passes the editing took. A
  // host directory, or any disk in a run answered by a script, is never written
  // to: the typed label goes into the catalogue only.
  if (label != read_label && console::LabelWritable(console, drive)) {
    // A label written for rows that cannot be filed would be the run's only trace.
    store::RequireWritableCatalogue(context.DatabasePath);
    Line(context, "Writing volume label...", InfoAttr);
    console::SetVolumeLabel(console, drive, trimmed);
    if (console::TrimBlanks(console::VolumeLabel(console, drive)) != trimmed) {
      Line(context, "Volume label could not be written.", AlertAttr);
    }
  }
  // The rows go under the label the disk now carries, so that the next
  // cataloguing of the disk finds them.
  return Padded(trimmed, kLabelWidth);
}

void CatalogueDisks(RunContext& context) {
  if (context.options.Unattended) CatalogueShelf(context);
  CheckDrive(context);
  std::set<std::string> labels_used;
  for (;;) {
    // Told before a disk is asked for, not after the label was typed.
    store::RequireWritableCatalogue(context.DatabasePath);
    WaitUntilReady(context);
    std::string label = ConfirmLabel(context, labels_used);
    // Looked at before the disk is read: a change made while it is read shows
    // as a newer source next time.
    const std::optional<platform::SourceFacts> facts = console::DiskSource(context.console, context.options.Drive);
    LoadedDisk disk;
    LoadResult loaded = LoadDisk(context, disk);
    std::optional<uint32_t> free_bytes = 0;
    if (loaded == LoadResult::kLoaded) free_bytes = console::CheckedDiskFree(context.console, context.options.Drive);
    if (loaded == LoadResult::kNotReady || !free_bytes) {
      // Nothing is deleted for a disk that could not be read whole, its free
      // space included.
      ShowNotReady(context);
      continue;
    }
    labels_used.insert(label);
    CatalogueDisk(context, label, loaded == LoadResult::kLoaded ? &disk : nullptr, *free_bytes, facts);
    EndOfDisk(context);
  }
}

}  // namespace dorv::cataloguer
