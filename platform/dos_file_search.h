// The files of a volume as DOS's find-first and find-next calls show them: a
// file specification parsed as DOS parses it, names matched in their 11-byte
// directory form with "?" and "*", and the search attribute masks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_entry.h"
#include "platform/volume.h"

namespace dorv::platform {

// The 11-byte form of one path component: letters folded to upper case, the base
// cut at 8 bytes and the extension at 3, "*" filling the rest of its part with
// "?", blanks kept (so blanks at the end of either part change nothing). "." and
// ".." stay as they are. Nothing when DOS refuses the component (an empty one, a
// second dot, a character DOS does not allow in names).
std::optional<ShortName> PackName(std::string_view component);

// A path within a drive (what follows "X:"), from the root: "\" and "/" separate
// the components, a leading one changes nothing because the current directory is
// the root.
struct DosPath {
  std::vector<std::string> directories;  // components before the last, as given
  ShortName pattern{};
  bool wildcards = false;  // the pattern holds "?"
};
std::optional<DosPath> ParseDosPath(std::string_view path);

bool MatchesPattern(const ShortName& name, const ShortName& pattern);

// Whether find-first with this attribute mask returns an entry: hidden, system
// and directory entries only when the mask names them, the volume label only
// when the mask is exactly 08h (then nothing else), long-name slots never.
bool MatchesAttributes(uint8_t attribute, uint8_t mask);

// The name as DOS hands it out: the base, then "." and the extension when there
// is one, blanks at the end of each removed.
std::string DottedName(const ShortName& name);

// One find-first / find-next sequence over a volume.
class DosFileSearch {
 public:
  DosFileSearch(Volume& volume, std::string_view path, uint8_t mask);
  // The next match in directory order; nothing when there are no more, or when
  // the path does not exist or the disk fails (failed() tells the disk failure).
  std::optional<DirectoryEntry> Next();
  bool failed() const { return failed_; }
  // Pre: Next gave a match. Its file, null when it is no file or cannot be opened.
  std::unique_ptr<ReadableFile> OpenMatch();

 private:
  bool Start();
  // The subdirectory of that name in the listing, or null.
  std::unique_ptr<DirectoryListing> Enter(DirectoryListing& listing, const ShortName& name);

  Volume& volume_;
  std::optional<DosPath> path_;
  uint8_t mask_;
  std::unique_ptr<DirectoryListing> listing_;
  bool started_ = false;
  bool done_ = false;
  bool failed_ = false;
};

}  // namespace dorv::platform
