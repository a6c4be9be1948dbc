/*
 * Answers questions about a drive's directory entries, label, free space and readiness. A drive
 * name or file specification is reduced to a letter, the letter's volume is opened through the
 * console's drive table, and entries are then read with a DOS file search whose attribute mask
 * decides what it finds. Failures come back as values: an empty optional, a null pointer, zero or
 * kFalse. The Checked functions tell a failed read from an empty result, while their plain
 * counterparts give 0 for both.
 */
#include "console/disk.h"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <unordered_map>

#include "console/disk_access.h"
#include "console/dos_flag.h"
#include "platform/code_page_437.h"
#include "platform/dos_file_search.h"
#include "platform/drive_table.h"
#include "platform/host_path.h"

namespace dorv::console {

using platform::DirectoryEntry;
using platform::DosFileSearch;

namespace {

// The search attribute masks.
constexpr uint8_t kFilesMask = 0x27;        // ordinary, read-only, hidden, system, archive
constexpr uint8_t kDirectoriesMask = 0x13;  // directories, hidden and read-only entries
constexpr uint8_t kInfoMask = 0x16;         // hidden, system and directory entries too
constexpr uint8_t kOpenMask = 0x06;         // what a file open finds: not directories
constexpr uint8_t kEntriesMask = 0x37;      // files and directories, not the label

// The largest size the catalogue's signed 32-bit column holds.
constexpr uint32_t kLargestSize = 2147483647;

// Saturates instead of cutting off high bits: 3000000000 bytes become 2147483647, which still fits
// a signed 32-bit value.
uint32_t Clamped(uint64_t bytes) { return static_cast<uint32_t>(std::min<uint64_t>(bytes, kLargestSize)); }

// Two characters of a number below 100, the tens a blank when they are 0.
void PutBlankPadded(char* out, unsigned value) {
  out[0] = value >= 10 ? static_cast<char>('0' + value / 10 % 10) : ' ';
  out[1] = static_cast<char>('0' + value % 10);
}

void PutZeroPadded(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// Unpacks the FAT date and time words into fixed-width text. Date 0x1C67 holds year 14, month 3
// and day 7 and becomes " 3-07-94"; time 0x70A0 holds 14 hours and 5 minutes and becomes " 2:05p".
// Seconds are dropped.
DiskEntry MakeDiskEntry(const DirectoryEntry& found) {
  DiskEntry entry{};
  std::copy(found.name.begin(), found.name.end(), entry.name.begin());
  entry.SetSize(Clamped(found.size));
  unsigned day = found.date & 0x1F;
  unsigned month = (found.date >> 5) & 0x0F;
  // Years run to 2107; past 2099 the last two digits keep the field at 8 bytes.
  unsigned year = (1980 + (found.date >> 9)) % 100;
  PutBlankPadded(&entry.date[0], month);
  entry.date[2] = '-';
  PutZeroPadded(&entry.date[3], day);
  entry.date[5] = '-';
  PutZeroPadded(&entry.date[6], year);
  unsigned hour = found.time >> 11;
  unsigned minute = (found.time >> 5) & 0x3F;
  // Hour 0 shows as 12 with "a" and hour 12 as 12 with "p"; 13 to 23 lose twelve.
  unsigned twelve = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
  PutBlankPadded(&entry.time[0], twelve);
  entry.time[2] = ':';
  PutZeroPadded(&entry.time[3], minute);
  entry.time[5] = hour < 12 ? 'a' : 'p';
  entry.attribute = found.attribute;
  return entry;
}

// A search over the drive a file specification names; nothing when it is not a
// usable drive specification or the drive is not ready.
struct DriveSearch {
  // Declared before the search so that it is destroyed after it; the search is built on this
  // volume, so the two must be kept together.
  std::shared_ptr<platform::Volume> volume;
  std::optional<DosFileSearch> search;
};

std::optional<DriveSearch> StartSearch(Console& console, std::string_view spec, uint8_t mask) {
  // ParseDriveSpec cuts off two characters without looking at the second, so the shape is checked
  // before it is called.
  if (!IsDriveSpec(spec)) return std::nullopt;
  auto target = ParseDriveSpec(spec);
  if (!target) return std::nullopt;
  DriveSearch started;
  started.volume = OpenVolume(console, target->letter);
  if (!started.volume) return std::nullopt;
  started.search.emplace(*started.volume, target->path, mask);
  return started;
}

// Needed because the directories mask also admits entries that are not directories. The test on
// the first character leaves out the "." and ".." entries of a subdirectory.
bool IsCountedDirectory(const DirectoryEntry& entry) {
  return (entry.attribute & platform::kAttrDirectory) && entry.name[0] != '.';
}

void FillInfo(const DirectoryEntry& found, FileInfoRecord& record) {
  uint32_t size = Clamped(found.size);
  record.year = static_cast<int16_t>(1980 + (found.date >> 9));
  record.month = static_cast<int16_t>((found.date >> 5) & 0x0F);
  record.day = static_cast<int16_t>(found.date & 0x1F);
  record.hour = static_cast<int16_t>(found.time >> 11);
  record.minute = static_cast<int16_t>((found.time >> 5) & 0x3F);
  // FAT stores seconds in steps of two, so a stored 29 means 58.
  record.second = static_cast<int16_t>(2 * (found.time & 0x1F));
  // The size is split into two 16-bit halves whose sign carries no meaning: 40000 bytes give a low
  // half of -25536 and a high half of 0. Both must be read as unsigned when they are joined again.
  record.size_low = static_cast<int16_t>(size & 0xFFFF);
  record.size_high = static_cast<int16_t>(size >> 16);
  record.attribute = found.attribute;
}

// The FAT date and time words of the present moment, local time.
std::pair<uint16_t, uint16_t> Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The FAT year field has seven bits counted from 1980, so a clock outside 1980 to 2107 is held
  // at the nearer end rather than spilling into other bits.
  int year = std::clamp(local.tm_year + 1900, 1980, 2107);
  auto date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  // A leap second, reported as 60, is taken as 59 so that the stored value stays at 29 or below.
  auto time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (std::min(local.tm_sec, 59) / 2));
  return {date, time};
}

}  // namespace

// Joins the bytes lowest first, whatever the host's own byte order, and so reads back what SetSize
// stored.
uint32_t DiskEntry::Size() const {
  return static_cast<uint32_t>(size[0]) | (static_cast<uint32_t>(size[1]) << 8) |
         (static_cast<uint32_t>(size[2]) << 16) | (static_cast<uint32_t>(size[3]) << 24);
}

// Stores the lowest byte first: 70000, which is 0x11170, becomes 0x70, 0x11, 0x01, 0x00.
void DiskEntry::SetSize(uint32_t bytes) {
  for (auto& byte : size) {
    byte = static_cast<uint8_t>(bytes & 0xFF);
    bytes >>= 8;
  }
}

// Looks at the first character alone, so "b", "b:" and "B:*.*" all give 'B'.
std::optional<char> DriveLetter(std::string_view drive) {
  if (drive.empty()) return std::nullopt;
  auto c = static_cast<unsigned char>(drive[0]);
  // Everything from 'a' upward is shifted, not just letters; what lies past 'z' still lands above
  // 'Z' and is refused by the next test.
  if (c >= 'a') c = static_cast<unsigned char>(c - 0x20);
  if (c < 'A' || c > 'Z') return std::nullopt;
  return static_cast<char>(c);
}

// Expects at least two characters, since substr throws when asked to start past the end. Callers
// go through IsDriveSpec first.
std::optional<DriveSpec> ParseDriveSpec(std::string_view spec) {
  if (spec.size() > kMaxDriveSpec) return std::nullopt;
  auto letter = DriveLetter(spec);
  if (!letter) return std::nullopt;
  return DriveSpec{*letter, spec.substr(2)};
}

// Returns null both when there is no drive table and when the table gives no volume. The first
// look at console.drives() may be what opens the table.
std::shared_ptr<platform::Volume> OpenVolume(Console& console, char letter, platform::DeviceAccess access) {
  if (!console.drives()) return nullptr;
  return console.drives()->Open(letter, access);
}

std::unique_ptr<platform::ReadableFile> OpenForReading(Console& console, std::string_view name) {
  if (name.empty()) return nullptr;
  // A name without a drive is a host path and bypasses the DOS search altogether.
  if (!IsDriveSpec(name)) return platform::OpenHostFile(platform::HostPathFor(std::string(name)));
  auto target = ParseDriveSpec(name);
  if (!target) return nullptr;
  auto path = platform::ParseDosPath(target->path);
  // The search below opens its first match, so a wildcard would open whichever file happened to
  // come first.
  if (!path || path->wildcards) return nullptr;
  auto volume = OpenVolume(console, target->letter);
  if (!volume) return nullptr;
  DosFileSearch search(*volume, target->path, kOpenMask);
  if (!search.Next()) return nullptr;
  return search.OpenMatch();
}

// Asks only whether the drive table accepts the letter; no volume is opened here, unlike in
// DiskReady.
int16_t DriveValid(Console& console, const std::string& drive) {
  auto letter = DriveLetter(drive);
  if (!letter || !console.drives()) return kFalse;
  return console.drives()->Valid(*letter) ? kTrue : kFalse;
}

int16_t DiskReady(Console& console, const std::string& drive) {
  auto letter = DriveLetter(drive);
  if (!letter) return kFalse;
  return OpenVolume(console, *letter) ? kTrue : kFalse;
}

std::string VolumeLabel(Console& console, const std::string& drive) {
  auto letter = DriveLetter(drive);
  if (!letter) return {};
  auto volume = OpenVolume(console, *letter);
  if (!volume) return {};
  // A mask of the volume attribute alone picks out the label entry. The whole name field is
  // returned, padding blanks included and with no dot put in. An empty string means either no
  // label or a drive that could not be opened.
  auto label = DosFileSearch(*volume, "*.*", platform::kAttrVolume).Next();
  if (!label) return {};
  return std::string(label->name.begin(), label->name.end());
}

// Gives no sign of whether the label was written: each refusal simply returns. A label longer than
// the name field is cut and a shorter one padded with blanks. When keys come from standard input
// nothing is written, in step with LabelWritable.
void SetVolumeLabel(Console& console, const std::string& drive, const std::string& label) {
  auto letter = DriveLetter(drive);
  if (!letter || console.keys_from_standard_input()) return;
  platform::ShortName name;
  name.fill(' ');
  std::copy_n(label.begin(), std::min(label.size(), name.size()), name.begin());
  // A zero first byte would mark the end of the root directory and hide every
  // entry after the label.
  if (name[0] == platform::kSlotEnd) return;
  auto volume = OpenVolume(console, *letter, platform::DeviceAccess::kReadWrite);
  if (!volume) return;
  auto [date, time] = Now();
  volume->WriteVolumeLabel(name, date, time);
}

int16_t DiskIsHostDirectory(Console& console, const std::string& drive) {
  auto letter = DriveLetter(drive);
  if (!letter) return kFalse;
  auto volume = OpenVolume(console, *letter);
  return volume && volume->IsHostDirectory() ? kTrue : kFalse;
}

int16_t LabelWritable(Console& console, const std::string& drive) {
  if (console.keys_from_standard_input()) return kFalse;
  auto letter = DriveLetter(drive);
  if (!letter) return kTrue;
  auto volume = OpenVolume(console, *letter);
  // Only a volume that opens and reports its label as unwritable gives kFalse. One that cannot be
  // opened gives kTrue, as an invalid letter does above, so kTrue does not promise that a write
  // will succeed.
  return volume && volume->LabelNeverWritten() ? kFalse : kTrue;
}

std::optional<std::vector<LongName>> ReadLongNames(Console& console, const std::string& spec) {
  auto started = StartSearch(console, spec, kEntriesMask);
  if (!started) return std::nullopt;
  std::vector<LongName> names;
  while (auto entry = started->search->Next()) {
    // Pairs the dotted short name with the long one; entries that have no long name are left out,
    // so the list may be shorter than the directory.
    if (!entry->long_name.empty()) names.push_back({platform::DottedName(entry->name), std::move(entry->long_name)});
  }
  // Next also comes back empty after a read error, so without this test a partial list would pass
  // for a complete one.
  if (started->search->failed()) return std::nullopt;
  return names;
}

// Zero means the directory was read to its end and held no subdirectory; an empty optional means
// it could not be searched or the read broke off.
std::optional<int32_t> CheckedDirCount(Console& console, const std::string& spec) {
  auto started = StartSearch(console, spec, kDirectoriesMask);
  if (!started) return std::nullopt;
  int32_t count = 0;
  while (auto entry = started->search->Next()) {
    if (IsCountedDirectory(*entry)) ++count;
  }
  if (started->search->failed()) return std::nullopt;
  return count;
}

int32_t DirCount(Console& console, const std::string& spec) { return CheckedDirCount(console, spec).value_or(0); }

// Element 0 carries the specification in, and names are written from element 1 on. The caller
// sizes the elements beforehand, and the result is the number filled.
size_t ReadDirNames(Console& console, std::span<std::string> names) {
  if (names.empty()) return 0;
  auto started = StartSearch(console, names[0], kDirectoriesMask);
  if (!started) return 0;
  size_t next = 1;
  while (auto entry = started->search->Next()) {
    if (!IsCountedDirectory(*entry)) continue;
    // Twelve characters hold the longest dotted name, eight plus the dot plus three. The first
    // shorter element ends the filling, even if longer ones follow.
    if (next >= names.size() || names[next].size() < 12) break;
    std::string& element = names[next++];
    std::string name = platform::DottedName(entry->name);
    // Blanks the element first because a shorter name would leave old characters behind; the
    // element's length stays as the caller made it.
    std::fill(element.begin(), element.end(), ' ');
    std::copy(name.begin(), name.end(), element.begin());
  }
  return next - 1;
}

std::optional<int32_t> CheckedFileCount(Console& console, const std::string& spec) {
  auto started = StartSearch(console, spec, kFilesMask);
  if (!started) return std::nullopt;
  int32_t count = 0;
  while (started->search->Next()) ++count;
  if (started->search->failed()) return std::nullopt;
  return count;
}

int32_t FileCount(Console& console, const std::string& spec) { return CheckedFileCount(console, spec).value_or(0); }

// Fills entries until the span is full or the search ends, and total covers just the entries
// stored. A read error ends the loop like the end of the directory, so the caller cannot tell the
// two apart from the result.
size_t ReadDirEntries(Console& console, const std::string& spec, uint32_t& total, std::span<DiskEntry> entries) {
  total = 0;
  auto started = StartSearch(console, spec, kFilesMask);
  if (!started) return 0;
  size_t next = 0;
  while (next < entries.size()) {
    auto found = started->search->Next();
    if (!found) break;
    entries[next++] = MakeDiskEntry(*found);
    // Added in 64 bits and then clamped, so the sum cannot wrap: two files of 1500000000 bytes
    // give 2147483647.
    total = Clamped(uint64_t{total} + Clamped(found->size));
  }
  return next;
}

void FileInfo(Console& console, const std::string& spec, FileInfoRecord& record) {
  // A year of 0 is the sign that nothing was found; the other fields then keep whatever the caller
  // had in them.
  record.year = 0;
  auto started = StartSearch(console, spec, kInfoMask);
  if (!started) return;
  if (auto found = started->search->Next()) FillInfo(*found, record);
}

// Answers many names with one pass over the drive's current directory instead of one search per
// name. Results stand in the order of names, and a name that was not found keeps its
// value-initialised record. Names are compared exactly, so they must be spelled as DottedName
// spells them.
std::vector<FileInfoRecord> FileInfoByName(Console& console, const std::string& drive,
                                           std::span<const std::string> names) {
  std::vector<FileInfoRecord> records(names.size());
  auto letter = DriveLetter(drive);
  if (!letter || names.empty()) return records;
  auto started = StartSearch(console, std::string(1, *letter) + ":*.*", kInfoMask);
  if (!started) return records;
  // The first entry of each name wins, as a search by name would find it.
  std::unordered_map<std::string, std::optional<FileInfoRecord>> wanted;
  for (const auto& name : names) wanted.try_emplace(name);
  // Counts distinct names, since a repeated one shares its slot: "A.TXT", "A.TXT", "B.TXT" leave 2
  // to answer. Reaching 0 ends the pass early.
  size_t unanswered = wanted.size();
  while (unanswered > 0) {
    auto found = started->search->Next();
    if (!found) break;
    auto slot = wanted.find(platform::DottedName(found->name));
    if (slot == wanted.end() || slot->second) continue;
    // Filling the slot also marks it as answered, which is what makes the test above skip later
    // entries of the same name.
    FillInfo(*found, slot->second.emplace());
    --unanswered;
  }
  // Goes by names rather than by the map, so each repeat of a name gets its own copy of the
  // answer.
  for (size_t k = 0; k < names.size(); ++k) {
    if (const auto& answer = wanted.at(names[k])) records[k] = *answer;
  }
  return records;
}

// The result is clamped like a file size, so larger volumes report 2147483647 bytes free.
std::optional<uint32_t> CheckedDiskFree(Console& console, const std::string& drive) {
  auto letter = DriveLetter(drive);
  if (!letter) return std::nullopt;
  auto volume = OpenVolume(console, *letter);
  if (!volume) return std::nullopt;
  auto free = volume->FreeBytes();
  if (!free) return std::nullopt;
  return Clamped(*free);
}

uint32_t DiskFree(Console& console, const std::string& drive) { return CheckedDiskFree(console, drive).value_or(0); }

int16_t FileExists(Console& console, const std::string& spec) {
  if (spec.empty()) return kFalse;
  if (!IsDriveSpec(spec)) return platform::HostFileExists(spec) ? kTrue : kFalse;
  // The files mask leaves directories out, so the name of a directory alone gives kFalse.
  auto started = StartSearch(console, spec, kFilesMask);
  return started && started->search->Next() ? kTrue : kFalse;
}

std::optional<platform::SourceFacts> DiskSource(Console& console, const std::string& drive, platform::SourceHead head) {
  auto letter = DriveLetter(drive);
  if (!letter || !console.drives()) return std::nullopt;
  return console.drives()->Source(*letter, head);
}

std::optional<DrivePosition> SourcePosition(Console& console, const std::string& drive) {
  auto letter = DriveLetter(drive);
  if (!letter || !console.drives() || !console.drives()->Valid(*letter)) return std::nullopt;
  const platform::DiskChanger* disks = console.drives()->changer(*letter);
  if (!disks) return std::nullopt;
  // The index is capped at the number of disks, so a changer that has moved past its last disk
  // still gives a position within the count.
  return DrivePosition{std::min(disks->index(), disks->size()), disks->size()};
}

void NextDisk(Console& console, const std::string& drive) {
  auto letter = DriveLetter(drive);
  if (letter && console.drives()) console.drives()->NextDisk(*letter);
}

namespace {

std::optional<NotReadySource> NotReadyWhy(const std::optional<platform::ChangerSource>& source) {
  if (!source) return std::nullopt;
  using Kind = platform::SourceFault::Kind;
  // Stands when the source has no fault recorded; the kinds tested below replace it or, for an
  // unreadable source, add to it.
  std::string reason = "cannot be read";
  if (source->fault && source->fault->kind == Kind::kMissing) reason = "not found";
  if (source->fault && source->fault->kind == Kind::kNotFat) reason = "not a FAT disk";
  if (source->fault && source->fault->kind == Kind::kRefused) reason = source->fault->reason;
  // The message as text rather than strerror, which is not safe beside other threads.
  if (source->fault && source->fault->kind == Kind::kUnreadable) {
    // The system's text follows the general wording, as in "cannot be read: Input/output error"
    // for EIO.
    reason += ": " + std::error_code(source->fault->error, std::generic_category()).message();
  }
  return NotReadySource{platform::Utf8ToCp437(source->path), reason};
}

}  // namespace

// Differs from SourceNotReady only in the source it asks the drive table for; with no such source
// there is nothing to explain and the result is empty.
std::optional<NotReadySource> ChangerNotReady(Console& console, const std::string& drive) {
  auto letter = DriveLetter(drive);
  if (!letter || !console.drives()) return std::nullopt;
  return NotReadyWhy(console.drives()->CurrentChangerSource(*letter));
}

std::optional<NotReadySource> SourceNotReady(Console& console, const std::string& drive) {
  auto letter = DriveLetter(drive);
  if (!letter || !console.drives()) return std::nullopt;
  return NotReadyWhy(console.drives()->CurrentSource(*letter));
}

}  // namespace dorv::console
