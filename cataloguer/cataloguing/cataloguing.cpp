#include "cataloguer/cataloguing/cataloguing.h"

#include <algorithm>
#include <cstdint>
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
#include "platform/code_page_437.h"
#include "platform/host_path.h"
#include "platform/ascii.h"
#include "platform/key_codes.h"
#include "store/catalogue_rows.h"
#include "store/disk_sources.h"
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

// A refusal: the bell, the message at ScreenRow, the cursor two rows below it;
// a hint goes to standard error after the end.
[[noreturn]] void Refuse(RunContext& context, const std::string& text, int attribute, std::string hint = {}) {
  console::Bell(context.console);
  PrintAt(context.console, text, context.ScreenRow, 1, attribute);
  console::Locate(context.console, context.ScreenRow + 2, 1);
  if (!hint.empty()) console::EndWithHint(context.console, std::move(hint));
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

std::string SourceLine(const console::NotReadySource& source) {
  return FitPath("", source.path, ": " + source.reason + ". N takes the next disk.");
}

// Whether the label is another source's disk in the catalogue: the line that
// says so, or nothing. A floppy's label is its identity, as under DOS, so a disk
// in a device never asks.
std::optional<std::string> TakenLine(RunContext& context, const std::string& label,
                                     const std::optional<platform::SourceFacts>& facts) {
  if ((facts && facts->device) || !platform::HostFileExists(context.DatabasePath)) return std::nullopt;
  int16_t handle = 0;
  store::OpenCatalogue(context.console, context.store, context.DatabasePath, context.ScreenRow, handle);
  std::optional<std::string> line;
  if (store::LabelHasRows(context.store, handle, label)) {
    const std::optional<store::DiskSource> recorded = store::ReadDiskSource(context.store, handle, label);
    if (!recorded) {
      line = TakenMessage(console::TrimBlanks(label), std::nullopt);
    } else if (!facts || store::MatchSource(*recorded, *facts) == store::SourceMatch::kOther) {
      line = TakenMessage(console::TrimBlanks(label), platform::Utf8ToCp437(recorded->path));
    }
  }
  // Nothing of the catalogue stays open while the field waits for a key.
  context.store.Close(handle);
  return line;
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

std::string FitPath(std::string_view before, std::string_view path, std::string_view after) {
  constexpr size_t kWidth = 80;
  const size_t around = before.size() + after.size();
  const std::string fitted = console::CutFromLeft(path, around < kWidth ? kWidth - around : 0);
  return (std::string(before) + fitted + std::string(after)).substr(0, kWidth);
}

std::string TakenMessage(std::string_view label, const std::optional<std::string>& path) {
  const std::string before = "Disk " + std::string(label) + " was catalogued from ";
  constexpr std::string_view kAfter = ". Enter replaces it.";
  if (!path) return before + "another disk" + std::string(kAfter);
  return FitPath(before, *path, kAfter);
}

void CheckDrive(RunContext& context) {
  if (console::DriveValid(context.console, context.options.Drive)) return;
  const char letter = platform::AsciiUpper(context.options.Drive[0]);
  const std::string text = "Drive " + context.options.Drive + " is not valid.";
  // Only a letter can be given a source; no variable would make "1:" a drive.
  if (letter < 'A' || letter > 'Z') Refuse(context, text, AlertAttr);
  // A letter is only ever invalid for want of a source: no variable names one and
  // no default device exists.
  const std::string name(1, letter);
  Refuse(context, text, AlertAttr,
         "drive " + name + ": has no disk; set DORV_DRIVE_" + name + " to an image, a device or a folder (see dorv(1))");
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
  // Where the disk comes from, to tell whether its label is another disk's.
  const std::optional<platform::SourceFacts> facts = console::DiskSource(console, drive);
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
    if (warned == trimmed) break;
    // Two disks under one label would share one set of rows: the disk already
    // there is replaced only when the user confirms it.
    std::optional<std::string> taken;
    if (labels_used.count(Padded(trimmed, kLabelWidth))) {
      taken = "Disk " + trimmed + " was catalogued earlier in this run. Enter replaces it.";
    } else {
      taken = TakenLine(context, Padded(trimmed, kLabelWidth), facts);
    }
    if (!taken) break;
    console::Bell(console);
    PrintAt(console, *taken, context.ScreenRow, 1, AlertAttr);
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
