#include "cataloguer/cataloguing/disk_loading.h"

#include <algorithm>
#include <unordered_map>

#include "console/console.h"
#include "console/disk_file.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/ascii.h"
#include "platform/code_page_437.h"

namespace dorv::cataloguer {

namespace {

constexpr char kCtrlD = 0x04;
constexpr char kCtrlZ = 0x1A;
// Longer than any name a directory entry can give, so a longer first word is
// not kept while its line is read.
constexpr size_t kLongestWord = 255;
constexpr size_t kReadPiece = 64 * 1024;
// Enough of a line for the column even when every character of UTF-8 takes four
// bytes before it is folded.
constexpr size_t kHeldDescription = 4 * kDescriptionBytes;

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Two characters of a number below 100, a blank for a leading zero.
void PutBlankPadded(char* out, int value) {
  out[0] = value >= 10 ? static_cast<char>('0' + value / 10 % 10) : ' ';
  out[1] = static_cast<char>('0' + value % 10);
}

// The date and time texts of a subdirectory, from its own entry.
void PutDirectoryStamp(console::DiskEntry& entry, const console::FileInfoRecord& info) {
  PutBlankPadded(&entry.time[0], info.hour);
  entry.time[2] = ':';
  PutBlankPadded(&entry.time[3], info.minute);
  if (entry.time[3] == ' ') entry.time[3] = '0';
  entry.time[5] = ' ';
  PutBlankPadded(&entry.date[0], info.month);
  entry.date[2] = '-';
  PutBlankPadded(&entry.date[3], info.day);
  if (entry.date[3] == ' ') entry.date[3] = '0';
  entry.date[5] = '-';
  PutBlankPadded(&entry.date[6], info.year % 100);
  if (entry.date[6] == ' ') entry.date[6] = '0';
}

// The entry of subdirectory `text` (its 12-byte name text): the name field its
// first 8 bytes, the extension its last 3, so A.B keeps its dot in the name.
console::DiskEntry DirectoryEntryFor(const std::string& text, const console::FileInfoRecord& info) {
  console::DiskEntry entry{};
  std::copy_n(text.begin(), 8, entry.name.begin());
  std::copy_n(text.end() - 3, 3, entry.name.begin() + 8);
  entry.attribute = 'D';
  if (info.year != 0) PutDirectoryStamp(entry, info);
  return entry;
}

// The subdirectories' own entries, looked up by the names as the system gave
// them: the padded fields joined by a dot ("A.B     .   ") are no name DOS
// takes, and a "?" or "*" of a damaged entry, taken as a wildcard, would find
// some other entry's date.
std::vector<console::FileInfoRecord> DirectoryStamps(RunContext& context, std::span<const std::string> texts) {
  std::vector<std::string> names;
  names.reserve(texts.size());
  // Only the fill is cut: a zero byte of a damaged name is part of it.
  for (const auto& text : texts) names.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
  return console::FileInfoByName(context.console, context.options.Drive, names);
}

// Hands the whole file to take in pieces; false when it cannot be read to its end.
template <typename Take>
bool ReadPieces(console::DiskFile& file, Take take) {
  std::vector<char> piece(kReadPiece);
  const uint64_t size = file.Size();
  for (uint64_t offset = 0; offset < size;) {
    auto got = file.ReadAt(offset, piece);
    if (!got || *got == 0) return false;
    take(std::string_view(piece.data(), *got));
    offset += *got;
  }
  return true;
}

// False when the file cannot be opened or read to its end. A host directory's
// file is read twice: once to see whether all of it is UTF-8, since a code page
// 437 file must pass unchanged, and once to index it.
bool LoadDescriptions(RunContext& context, LoadedDisk& disk, bool host_directory) {
  auto file = console::DiskFile::Open(context.console, context.options.Drive + DescFileName);
  if (!file) return false;
  std::vector<std::string> names;
  names.reserve(disk.entries.size());
  for (const auto& entry : disk.entries) names.push_back(EntryName(entry));
  bool utf8 = false;
  if (host_directory) {
    platform::Utf8PieceFolder check;
    std::string ignored;
    if (!ReadPieces(*file, [&](std::string_view piece) {
          check.Fold(piece, ignored);
          ignored.clear();
        })) {
      return false;
    }
    utf8 = check.Finish(ignored);
  }
  DescriptionIndex index(names, disk.long_names, utf8);
  DescriptionParser parser(index);
  if (!ReadPieces(*file, [&](std::string_view piece) { parser.Feed(piece); })) return false;
  parser.Finish();
  disk.descriptions = std::move(index);
  return true;
}

// Each entry's long name, matched by the name DOS gives it; false when the disk
// fails.
bool LoadLongNames(RunContext& context, const std::string& spec, LoadedDisk& disk) {
  auto long_names = console::ReadLongNames(context.console, spec);
  if (!long_names) return false;
  std::unordered_map<std::string, std::string> by_name;
  for (auto& found : *long_names) by_name.emplace(found.name, std::move(found.long_name));
  disk.long_names.assign(disk.entries.size(), std::string());
  for (size_t k = 0; k < disk.entries.size(); ++k) {
    if (auto found = by_name.find(EntryName(disk.entries[k])); found != by_name.end()) disk.long_names[k] = found->second;
  }
  return true;
}

void ProgressLine(RunContext& context, std::string_view text) {
  console::PrintAt(context.console, text, context.ScreenRow, 1, InfoAttr);
  ++context.ScreenRow;
}

}  // namespace

std::string EntryName(const console::DiskEntry& entry) {
  std::string_view fields(entry.name.data(), entry.name.size());
  std::string name = console::TrimBlanks(fields.substr(0, 8));
  std::string extension = console::TrimBlanks(fields.substr(8, 3));
  if (!extension.empty()) name += "." + extension;
  return name;
}

std::string StorageTime(std::string_view time) {
  std::string stored(time.substr(0, 6));
  stored.resize(6, ' ');
  const char marker = stored[5];
  const bool digits = (stored[0] == ' ' || (stored[0] >= '0' && stored[0] <= '9')) && stored[1] >= '0' &&
                      stored[1] <= '9';
  if ((marker == 'a' || marker == 'p') && digits) {
    int hour = (stored[0] == ' ' ? 0 : stored[0] - '0') * 10 + (stored[1] - '0');
    if (marker == 'p' && hour >= 1 && hour <= 11) hour += 12;
    if (marker == 'a' && hour == 12) hour = 0;
    if (hour >= 10) {
      stored[0] = static_cast<char>('0' + hour / 10);
    } else {
      stored[0] = ' ';
    }
    stored[1] = static_cast<char>('0' + hour % 10);
  }
  stored[5] = ' ';
  return stored;
}

DescriptionIndex::DescriptionIndex(std::span<const std::string> names, std::span<const std::string> long_names,
                                   bool utf8)
    : utf8_(utf8) {
  for (const auto& name : names) {
    if (!name.empty()) by_name_.try_emplace(platform::AsciiUpperCased(name));
  }
  for (const auto& name : long_names) {
    if (name.empty()) continue;
    by_long_name_.try_emplace(platform::AsciiUpperCased(name));
    // An ASCII name is its own fold, already matched by its bytes.
    auto folded = platform::Utf8ToCp437Exact(name);
    if (folded && *folded != name) by_name_.try_emplace(platform::AsciiUpperCased(*folded));
  }
}

void DescriptionIndex::Offer(std::string_view first_word, std::string_view description) {
  auto waiting = [](Descriptions& descriptions, const std::string& key) -> std::optional<std::string>* {
    auto found = descriptions.find(key);
    return found != descriptions.end() && !found->second ? &found->second : nullptr;
  };
  // Folding leaves ASCII as it is, so the upper-cased word folds to the upper-cased fold.
  const std::string word = platform::AsciiUpperCased(first_word);
  std::optional<std::string>* by_long_name = waiting(by_long_name_, word);
  std::optional<std::string>* by_name = nullptr;
  if (!utf8_) {
    by_name = waiting(by_name_, word);
  } else if (auto folded = platform::Utf8ToCp437Exact(word)) {
    by_name = waiting(by_name_, *folded);
  }
  if (!by_long_name && !by_name) return;
  // Folded only once a name wants it; 200 characters of UTF-8 fold to 200 bytes.
  std::string text = utf8_ ? platform::Utf8ToCp437Underscored(description) : std::string(description);
  text.resize(std::min(text.size(), kDescriptionBytes));
  for (auto* slot : {by_long_name, by_name}) {
    if (slot) slot->emplace(text);
  }
}

std::optional<std::string> DescriptionIndex::Find(const Descriptions& descriptions, std::string_view key) {
  auto found = descriptions.find(platform::AsciiUpperCased(key));
  if (found == descriptions.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> DescriptionIndex::For(std::string_view name) const { return Find(by_name_, name); }

std::optional<std::string> DescriptionIndex::ForLongName(std::string_view long_name) const {
  if (auto found = Find(by_long_name_, long_name)) return found;
  auto folded = platform::Utf8ToCp437Exact(long_name);
  if (!folded || *folded == long_name) return std::nullopt;
  return Find(by_name_, *folded);
}

std::optional<std::string> DescriptionFor(const DescriptionIndex& descriptions, std::string_view name,
                                          std::string_view long_name) {
  auto found = descriptions.For(name);
  if (!found && !long_name.empty()) found = descriptions.ForLongName(long_name);
  return found;
}

void DescriptionParser::Feed(std::string_view bytes) {
  for (char c : bytes) {
    // One Ctrl-Z ending a line is no part of it; any other is text.
    if (pending_ctrl_z_) {
      pending_ctrl_z_ = false;
      if (c != '\r' && c != '\n') Take(kCtrlZ);
    }
    if (c == kCtrlZ) {
      pending_ctrl_z_ = true;
      continue;
    }
    Take(c);
  }
}

void DescriptionParser::Finish() {
  pending_ctrl_z_ = false;
  EndLine();
}

void DescriptionParser::Take(char c) {
  if (after_cr_) {
    after_cr_ = false;
    if (c == '\n') return;
  }
  if (c == '\r' || c == '\n') {
    after_cr_ = c == '\r';
    EndLine();
    return;
  }
  if (ignore_rest_) return;
  if (c == kCtrlD) {
    ignore_rest_ = true;
    return;
  }
  switch (state_) {
    case State::kLeading:
      if (IsBlankOrTab(c)) return;
      if (c == '"') {
        state_ = State::kQuotedWord;
        return;
      }
      state_ = State::kWord;
      break;
    case State::kWord:
      if (IsBlankOrTab(c)) {
        state_ = State::kDescription;
        return;
      }
      break;
    case State::kQuotedWord:
      if (c == '"') {
        state_ = State::kAfterQuote;
        return;
      }
      break;
    case State::kAfterQuote:
      state_ = State::kDescription;
      if (IsBlankOrTab(c)) return;
      [[fallthrough]];
    case State::kDescription:
      if (description_.size() < kHeldDescription) description_.push_back(c);
      if (!IsBlankOrTab(c)) has_content_ = true;
      return;
  }
  // A byte of the first word.
  if (word_.size() == kLongestWord) {
    word_.clear();
    ignore_rest_ = true;
    state_ = State::kLeading;
    return;
  }
  word_.push_back(c);
}

void DescriptionParser::EndLine() {
  if (state_ == State::kDescription && has_content_ && !word_.empty()) index_.Offer(word_, description_);
  state_ = State::kLeading;
  word_.clear();
  description_.clear();
  has_content_ = false;
  ignore_rest_ = false;
}

LoadResult LoadDisk(RunContext& context, LoadedDisk& disk, LoadProgress progress) {
  disk = LoadedDisk{};
  const bool shown = progress == LoadProgress::kShown;
  const std::string& drive = context.options.Drive;
  const std::string spec = drive + "*.*";
  auto files = console::CheckedFileCount(context.console, spec);
  auto directories = console::CheckedDirCount(context.console, spec);
  if (!files || !directories) return LoadResult::kNotReady;
  disk.files = *files;
  disk.directories = *directories;
  const size_t total = static_cast<size_t>(*files) + static_cast<size_t>(*directories);
  if (total == 0) {
    if (!shown) return LoadResult::kNothingToCatalogue;
    console::Bell(context.console);
    ProgressLine(context, "No files found.");
    console::Locate(context.console, context.ScreenRow, 1);
    return LoadResult::kNothingToCatalogue;
  }

  disk.entries.assign(total, console::DiskEntry{});
  if (shown) ProgressLine(context, "Loading directory...");
  std::span<console::DiskEntry> file_entries(disk.entries.data(), static_cast<size_t>(*files));
  uint32_t bytes = 0;
  if (console::ReadDirEntries(context.console, spec, bytes, file_entries) < file_entries.size()) {
    return LoadResult::kNotReady;
  }
  std::vector<std::string> names(static_cast<size_t>(*directories) + 1, std::string(12, ' '));
  names[0] = spec;
  if (console::ReadDirNames(context.console, names) < names.size() - 1) return LoadResult::kNotReady;
  std::span<const std::string> directory_names(names.data() + 1, names.size() - 1);
  std::vector<console::FileInfoRecord> stamps = DirectoryStamps(context, directory_names);
  for (size_t k = 0; k < directory_names.size(); ++k) {
    disk.entries[file_entries.size() + k] = DirectoryEntryFor(directory_names[k], stamps[k]);
  }

  const bool host_directory = console::DiskIsHostDirectory(context.console, drive);
  if (host_directory && !LoadLongNames(context, spec, disk)) return LoadResult::kNotReady;

  if (console::FileExists(context.console, drive + DescFileName)) {
    disk.HasDescriptions = true;
    if (shown) ProgressLine(context, "Loading description file...");
    if (!LoadDescriptions(context, disk, host_directory)) {
      disk.HasDescriptions = false;
      disk.descriptions = DescriptionIndex{};
    }
  }
  return LoadResult::kLoaded;
}

}  // namespace dorv::cataloguer
