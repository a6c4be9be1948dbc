/*
 * Finds directory entries one at a time by DOS path, wildcards and attribute mask. The constructor
 * parses the path; the first Next walks from the root to the directory, and each Next reads on in
 * that listing until an entry passes both the attribute and the name test. A bad path, a missing
 * directory, the end or a read failure sets done_, after which Next gives nothing more. Names are
 * compared in their packed 11-byte form.
 */
#include "platform/dos_file_search.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii.h"

namespace dorv::platform {
namespace {

// A "?" passes, as patterns need it; PackName deals with the dot and "*" before it asks here.
bool AllowedInName(uint8_t c) {
  if (c < 0x20) return false;
  return std::strchr("\"[]:|<>+=;,", c) == nullptr;
}


}  // namespace

std::optional<ShortName> PackName(std::string_view component) {
  ShortName packed;
  packed.fill(' ');
  if (component.empty()) return std::nullopt;
  // Handled before the loop, where the second dot of ".." would be refused.
  if (component == "." || component == "..") {
    std::copy(component.begin(), component.end(), packed.begin());
    return packed;
  }
  size_t position = 0;  // 0-7 the base, 8-10 the extension
  size_t part_end = 8;
  bool in_extension = false;
  for (char ch : component) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c == '.') {
      if (in_extension) return std::nullopt;
      in_extension = true;
      position = 8;
      part_end = 11;
      continue;
    }
    if (c == '*') {
      std::fill(packed.begin() + static_cast<std::ptrdiff_t>(position),
                packed.begin() + static_cast<std::ptrdiff_t>(part_end), '?');
      position = part_end;
      continue;
    }
    if (!AllowedInName(c)) return std::nullopt;
    // Characters beyond the part's width are dropped, not refused: "LONGFILENAME.TEXT" packs as
    // LONGFILETEX.
    if (position < part_end) packed[position++] = AsciiUpper(c);
  }
  return packed;
}

std::optional<DosPath> ParseDosPath(std::string_view path) {
  if (!path.empty() && (path.front() == '\\' || path.front() == '/')) path.remove_prefix(1);
  std::vector<std::string> components;
  size_t start = 0;
  // One step past the end adds the last component, even an empty one, so back() below has an
  // element. A path that ends in a separator then fails, as PackName refuses an empty name.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      components.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  DosPath parsed;
  auto pattern = PackName(components.back());
  if (!pattern) return std::nullopt;
  parsed.pattern = *pattern;
  parsed.wildcards = std::find(pattern->begin(), pattern->end(), '?') != pattern->end();
  components.pop_back();
  for (auto& component : components) {
    auto name = PackName(component);
    if (!name || std::find(name->begin(), name->end(), '?') != name->end()) return std::nullopt;
    // Kept as text, not packed, because Start treats "." and ".." separately.
    parsed.directories.push_back(std::move(component));
  }
  return parsed;
}

bool MatchesPattern(const ShortName& name, const ShortName& pattern) {
  // "?" also matches padding, but a blank matches only a blank: "A.*" finds A.TXT and A, not
  // AB.TXT.
  for (size_t i = 0; i < name.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

bool MatchesAttributes(uint8_t attribute, uint8_t mask) {
  if (IsLongNameSlot(attribute)) return false;
  // The volume bit alone asks for labels and nothing else.
  if (mask == kAttrVolume) return (attribute & kAttrVolume) != 0;
  constexpr uint8_t kExclusive = kAttrHidden | kAttrSystem | kAttrVolume | kAttrDirectory;
  // An entry is barred by any of these four bits that the mask lacks; read-only and archive never
  // bar it. A hidden directory, 12h, passes mask 16h, but with mask 10h the bit 02h is left and
  // bars it.
  return (attribute & ~mask & kExclusive) == 0;
}

std::string DottedName(const ShortName& name) {
  auto trimmed = [&](size_t from, size_t to) {
    while (to > from && name[to - 1] == ' ') --to;
    return std::string(name.begin() + static_cast<std::ptrdiff_t>(from), name.begin() + static_cast<std::ptrdiff_t>(to));
  };
  std::string base = trimmed(0, 8);
  std::string extension = trimmed(8, 11);
  return extension.empty() ? base : base + "." + extension;
}

DosFileSearch::DosFileSearch(Volume& volume, std::string_view path, uint8_t mask)
    : volume_(volume), path_(ParseDosPath(path)), mask_(mask) {}

// Reads on from the listing's current place, so the listing must be newly opened. Start stores the
// result over the listing passed in, which destroys it; the opened directory must not depend on
// its parent listing.
std::unique_ptr<DirectoryListing> DosFileSearch::Enter(DirectoryListing& listing, const ShortName& name) {
  DirectoryEntry entry;
  for (;;) {
    DirectoryListing::Step step = listing.Next(entry);
    if (step == DirectoryListing::Step::kFailed) failed_ = true;
    if (step != DirectoryListing::Step::kEntry) return nullptr;
    if ((entry.attribute & kAttrDirectory) && !(entry.attribute & kAttrVolume) && entry.name == name) {
      return listing.OpenLastDirectory();
    }
  }
}

bool DosFileSearch::Start() {
  started_ = true;
  if (!path_) return false;
  // The directories from the root down. ".." goes back up one by walking down
  // again from the root, as a host directory has no parent link to follow.
  std::vector<ShortName> trail;
  listing_ = volume_.Root();
  for (const std::string& component : path_->directories) {
    if (component == ".") continue;
    if (component == "..") {
      // ".." at the root has nothing to go up to, so the search finds nothing.
      if (trail.empty()) return false;
      trail.pop_back();
      // For "A\B\..\C" the walk is A, B, then A again from the root, then C.
      listing_ = volume_.Root();
      for (const ShortName& name : trail) {
        listing_ = Enter(*listing_, name);
        if (!listing_) return false;
      }
      continue;
    }
    // ParseDosPath has already packed this component with success, so the result holds a value.
    trail.push_back(*PackName(component));
    listing_ = Enter(*listing_, trail.back());
    if (!listing_) return false;
  }
  return true;
}

std::optional<DirectoryEntry> DosFileSearch::Next() {
  if (done_) return std::nullopt;
  if (!started_ && !Start()) {
    done_ = true;
    return std::nullopt;
  }
  DirectoryEntry entry;
  for (;;) {
    DirectoryListing::Step step = listing_->Next(entry);
    if (step != DirectoryListing::Step::kEntry) {
      failed_ = step == DirectoryListing::Step::kFailed;
      done_ = true;
      return std::nullopt;
    }
    if (MatchesAttributes(entry.attribute, mask_) && MatchesPattern(entry.name, path_->pattern)) return entry;
  }
}

// Before the first Next there is no listing, and the answer is null. The listing opens the entry
// it gave last, so call this before the next Next.
std::unique_ptr<ReadableFile> DosFileSearch::OpenMatch() { return listing_ ? listing_->OpenLastFile() : nullptr; }

}  // namespace dorv::platform
