// What is catalogued of a disk: the entries of its root directory (files, then
// subdirectories) and the descriptions of its DESCRIPT.ION, and the conversions
// that turn an entry into a row's name and time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cataloguer/run_context.h"
#include "console/disk.h"

namespace dorv::cataloguer {

// The name field and, after a dot, the extension field, each without blanks or
// zero bytes at either end: README.TXT, COMMAND, DOCS.
std::string EntryName(const console::DiskEntry& entry);

// A 12-hour time text ("hh:mmp") on the 24-hour clock with a blank in place of
// the marker (12:xxp is 12:xx, 12:xxa is 0:xx); a time without marker only
// loses its sixth character.
std::string StorageTime(std::string_view time);

// The longest description kept, the width of the catalogue's column.
constexpr size_t kDescriptionBytes = 200;

// The descriptions of one disk, by the first word of each line, ASCII case
// ignored. Only the names the index was made for are kept, so a description file
// of any size costs at most one description per name.
//
// Names are code page 437; long names are a host directory's names as the host
// gives them (meant to be UTF-8), matched byte for byte, so names that fold
// alike to code page 437 never share a line. A long name that folds exactly is
// also matched in its code page 437 form, as a code page 437 file spells it.
// With utf8, the file's lines are UTF-8: a first word is matched with names in
// its code page 437 form, only when it has an exact one, and descriptions are
// folded, "_" for what the code page lacks.
class DescriptionIndex {
 public:
  DescriptionIndex() = default;  // no descriptions at all
  explicit DescriptionIndex(std::span<const std::string> names, std::span<const std::string> long_names = {},
                            bool utf8 = false);

  // A line's first word and what follows it, as they stand in the file; the
  // first line for a name wins.
  void Offer(std::string_view first_word, std::string_view description);
  std::optional<std::string> For(std::string_view name) const;
  std::optional<std::string> ForLongName(std::string_view long_name) const;

 private:
  using Descriptions = std::unordered_map<std::string, std::optional<std::string>>;
  static std::optional<std::string> Find(const Descriptions& descriptions, std::string_view key);

  // Upper-cased name -> its description once a line has given one.
  Descriptions by_name_;       // code page 437: short names and exact folds
  Descriptions by_long_name_;  // host bytes
  bool utf8_ = false;
};

// The description of an entry by its short name, else by its long name (a host
// directory's entries have one).
std::optional<std::string> DescriptionFor(const DescriptionIndex& descriptions, std::string_view name,
                                          std::string_view long_name = {});

// Splits a description file into lines, fed in pieces of any size, and offers
// each line's first word and description to an index, holding no more than one
// word and one description at a time. Lines end at CR LF, LF or CR; a line ends
// before its first Ctrl-D; one Ctrl-Z that ends a line is not part of it. The
// first word follows any blanks and tabs and ends at a blank or tab, or, begun
// with a double quote, at the next one (never closed: the line names nothing).
// The description is the rest after one blank or tab; a line with nothing but
// blanks and tabs after its name offers nothing.
class DescriptionParser {
 public:
  explicit DescriptionParser(DescriptionIndex& index) : index_(index) {}
  void Feed(std::string_view bytes);
  // After the last piece: the last line, when the file does not end with a line end.
  void Finish();

 private:
  enum class State { kLeading, kWord, kQuotedWord, kAfterQuote, kDescription };
  void Take(char c);
  void EndLine();

  DescriptionIndex& index_;
  State state_ = State::kLeading;
  std::string word_;
  std::string description_;
  bool has_content_ = false;  // a byte other than blank or tab after the name
  bool ignore_rest_ = false;  // past a Ctrl-D, or a word no name can be
  bool after_cr_ = false;
  bool pending_ctrl_z_ = false;
};

enum class LoadResult { kLoaded, kNothingToCatalogue, kNotReady };

struct LoadedDisk {
  std::vector<console::DiskEntry> entries;  // files first, then subdirectories
  // Beside entries on a host directory: each entry's host name; empty elsewhere.
  std::vector<std::string> long_names;
  int32_t files = 0;
  int32_t directories = 0;
  bool HasDescriptions = false;
  DescriptionIndex descriptions;
};

// Counts and reads the directory of context.options.Drive and its description
// file, with the progress lines at ScreenRow. On a host directory a description
// line may name an entry by its long name, and a description file that is UTF-8
// throughout is folded to code page 437. kNotReady when the disk fails while
// it is counted or read, so that a failure never passes for an empty disk; disk
// is then incomplete and must not be catalogued. Quiet: no progress line and no
// bell, for a run that shows one line per disk of its own.
enum class LoadProgress { kShown, kQuiet };
LoadResult LoadDisk(RunContext& context, LoadedDisk& disk, LoadProgress progress = LoadProgress::kShown);

}  // namespace dorv::cataloguer
