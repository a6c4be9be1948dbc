// The rows a search or the free-space report lists, found through the catalogue's
// search image when it has one, else by walking the index.
//
// Either way the rows and their order are those of the walk: FileName order (name
// bytes, then rowid) for a search, DSize order for the report. The search image
// answers in milliseconds; a catalogue without one (written by the converter's
// older steps, an older build or the sqlite3 shell), or changed past what the
// image can make up for, is walked. Like every walk, a search parks with
// ParkWalks and resumes after its last row, seeing the catalogue as it is then.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/catalogue_record.h"

namespace dorv::store {

class KeyedTableStore;

// With free_mode, the free-space rows (none with volume_search); else the rows
// whose name, or else description, holds the text as InStrWild finds it; with
// volume_search the rows whose label does.
struct SearchRequest {
  std::string text;
  bool volume_search = false;
  bool free_mode = false;
  // Reads the image ahead on a thread of its own while the caller lists, where
  // the machine has a second core; the rows are the same either way.
  bool read_ahead = true;
  // The rows the caller takes itself before the reader starts: a search with no
  // more hits than these never pays for a thread.
  size_t rows_before_read_ahead = 256;
};

// What a listing of the row looks up in its description, worked out with the row
// (on the thread that reads ahead, when there is one): the length without the
// trailing blanks and zero bytes, and every place the search text begins in those
// bytes (none without a text); and where it is first found in the name, or in the
// label for a volume search (npos also in the report).
struct DescriptionLookup {
  size_t length = 0;
  std::array<uint64_t, 4> match_starts{};  // one bit per place; a description is 200 bytes
  size_t key_match = std::string_view::npos;
  // Whether the label, name, date, time or those bytes may hold a CR or LF.
  bool line_end = true;

  void AddMatch(size_t at) { match_starts[at / 64] |= uint64_t{1} << (at % 64); }
  // The first place at or after from where the text begins; npos when none.
  size_t MatchFrom(size_t from) const {
    for (size_t word = from / 64; word < match_starts.size(); ++word) {
      uint64_t bits = match_starts[word];
      if (word == from / 64) bits &= ~uint64_t{0} << (from % 64);
      if (bits) return word * 64 + static_cast<size_t>(std::countr_zero(bits));
    }
    return std::string_view::npos;
  }
};

// A disk of the free-space report: its label and free bytes, valid until the
// search's next call.
struct FreeRow {
  std::string_view label;
  int32_t size = 0;
};

class CatalogueSearch {
 public:
  // The handle's table is the catalogue table, open with its indexes.
  CatalogueSearch(KeyedTableStore& store, int16_t handle, SearchRequest request);
  ~CatalogueSearch();
  CatalogueSearch(const CatalogueSearch&) = delete;
  CatalogueSearch& operator=(const CatalogueSearch&) = delete;

  // The next listed row; false at the end.
  bool Next(CatalogueRecord& row);
  // The same without a copy: the row stays until the next call; null at the end.
  // Without lookup, none is worked out; and in the free-space report only the
  // label, CFILESIZE and CFLAG1 of a row from the image are filled in.
  const CatalogueRecord* NextRow(DescriptionLookup* lookup = nullptr);
  // The report's next disk, as NextRow would give it; false at the end. Rows in a
  // run of the image's own are handed out in place, with no copy.
  bool NextFree(FreeRow& row);
  // Whether the rows so far came from the search image.
  bool UsesImage() const;
  // The table's rows, as the store counts them; after the last row a search
  // through the image answers from the count it took, unless the file changed.
  int32_t RowCount();

  class Walk;
  class ReadAhead;

 private:
  std::unique_ptr<Walk> walk_;
  std::unique_ptr<ReadAhead> ahead_;  // none when rows are read as they are asked for
  CatalogueRecord row_;               // NextRow's, without a reader
};

// Brings the search image of the handle's catalogue up to date after a write of
// the program's own, inside the open transaction: made when the file has none,
// and anew when the changes since it was made have grown past a share of it.
void KeepSearchImage(KeyedTableStore& store, int16_t handle);
// Makes the image anew, in a transaction of its own.
void RebuildSearchImage(KeyedTableStore& store, int16_t handle);

}  // namespace dorv::store
