// What the programs learn about a disk: whether a drive exists and holds a
// readable disk, its volume label, its files and subdirectories, its free space,
// and whether a file exists. None of these shows a message or stops the program:
// a missing, unreadable or malformed disk gives the failure value of each.
//
// A file specification whose second byte is ":" names a file on a drive (at most
// 64 bytes; the current directory of a drive is its root). Any other names a host
// file, which only FileExists and the text loader look at. Drive arguments are
// a string whose first byte is the letter; lower case counts as upper case.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/source_facts.h"

namespace dorv::console {

// One file of a directory as ReadDirEntries gives it, 30 bytes.
struct DiskEntry {
  std::array<char, 11> name;  // base in 0-7, extension in 8-10, blank padded, no dot
  std::array<uint8_t, 4> size;  // bytes, least significant first
  std::array<char, 8> date;   // " 7-04-93": month (blank for a leading zero), day, year
  std::array<char, 6> time;   // " 2:05p": 12-hour clock, "a" or "p"
  uint8_t attribute;

  uint32_t Size() const;
  void SetSize(uint32_t bytes);
};
static_assert(sizeof(DiskEntry) == 30);

// Filled by FileInfo from the first match; year 0 means nothing was found.
struct FileInfoRecord {
  int16_t year = 0;  // 1980 or later
  int16_t month = 0;
  int16_t day = 0;
  int16_t hour = 0;  // 0-23
  int16_t minute = 0;
  int16_t second = 0;  // even
  int16_t size_low = 0;
  int16_t size_high = 0;
  int16_t attribute = 0;
};

// -1 when the drive letter exists, else 0; the disk is not touched.
int16_t DriveValid(Console& console, const std::string& drive);
// -1 when a readable disk (a FAT volume, or a host directory that can be listed)
// is in the drive, else 0. There is no current drive
// here, so an empty drive string gives the failure value in every call below.
int16_t DiskReady(Console& console, const std::string& drive);
// The 11 bytes of the label, or "" when the disk has none or cannot be read.
std::string VolumeLabel(Console& console, const std::string& drive);
// The label becomes the first 11 bytes of label, blank padded, as given (no
// folding). A disk that cannot be written keeps its label; nothing says so.
// Nothing is written when the keys come from standard input: keys a script sends
// are answers to prompts, not a person's word that a disk may be changed.
void SetVolumeLabel(Console& console, const std::string& drive, const std::string& label);
// -1 when the disk in the drive is a host directory, which never takes a label
// and whose text files may be UTF-8; else 0, also when it is not ready.
int16_t DiskIsHostDirectory(Console& console, const std::string& drive);
// -1 when SetVolumeLabel would write the disk in the drive: keys from the
// terminal and a disk that is not a host directory or an image only read (a
// preservation image); else 0.
int16_t LabelWritable(Console& console, const std::string& drive);

// Subdirectories that match (hidden ones too, system ones not), names beginning
// with "." left out; 0 on any failure.
int32_t DirCount(Console& console, const std::string& spec);
// names[0] holds the file specification; the matching subdirectories' names ("DOCS",
// "A.B") overwrite names[1], names[2], ... in place, blank filled to each
// element's length. Stops at an element shorter than 12 bytes, at the end of
// names, or when the disk fails, keeping what was written. Gives how many names
// it wrote.
size_t ReadDirNames(Console& console, std::span<std::string> names);
// Files that match (read-only, hidden, system, archive; no directories, no
// label); 0 on any failure.
int32_t FileCount(Console& console, const std::string& spec);
// One DiskEntry per matching file, in directory order, and total the sum of their
// sizes. Stops at the end of entries or when the disk fails, keeping what was
// written. Gives how many entries it wrote.
size_t ReadDirEntries(Console& console, const std::string& spec, uint32_t& total, std::span<DiskEntry> entries);

// FileCount and DirCount for a caller that must tell an empty directory from a
// failure: nothing when the file specification names no drive, the disk is not ready
// or its directories cannot be read. A path that does not exist counts 0, as DOS
// finds nothing there.
std::optional<int32_t> CheckedFileCount(Console& console, const std::string& spec);
std::optional<int32_t> CheckedDirCount(Console& console, const std::string& spec);
// The long names a disk keeps for the files and subdirectories that match: a host
// directory's host names, as the host gives them, by the name DOS gives each
// entry ("LONGFI~1.TXT"); none on a FAT disk. Nothing when the disk fails.
struct LongName {
  std::string name;
  std::string long_name;
};
std::optional<std::vector<LongName>> ReadLongNames(Console& console, const std::string& spec);
// The first match of files, hidden, system and directory entries.
void FileInfo(Console& console, const std::string& spec, FileInfoRecord& record);
// FileInfo of each name in the drive's current directory, the name as DOS gives
// it ("DOCS", "A.B") compared byte for byte: "?" and "*" match only themselves.
// One walk of the directory answers every name; a name not found, or not reached
// before the disk fails, has year 0.
std::vector<FileInfoRecord> FileInfoByName(Console& console, const std::string& drive,
                                           std::span<const std::string> names);
// Free bytes on the disk; 0 when it cannot be read.
uint32_t DiskFree(Console& console, const std::string& drive);
// The same for a caller that must tell a full disk from a failure: nothing when
// the disk is not ready or its free space cannot be read.
std::optional<uint32_t> CheckedDiskFree(Console& console, const std::string& drive);
// -1 when a file matches (hidden and system ones too; not directories); else 0.
int16_t FileExists(Console& console, const std::string& spec);

// Where the disk in the drive comes from; nothing when the drive is not ready
// or its source cannot be looked at.
std::optional<platform::SourceFacts> DiskSource(Console& console, const std::string& drive,
                                                platform::SourceHead head = platform::SourceHead::kRead);

// Which of the drive's sources is in it (from 0; count once a changer has run
// out) and how many it has; nothing for a drive that is not valid.
struct DrivePosition {
  size_t current = 0;
  size_t count = 0;
};
std::optional<DrivePosition> SourcePosition(Console& console, const std::string& drive);

// "Insert NEXT disk": a changer drive takes its next disk.
void NextDisk(Console& console, const std::string& drive);

// The source in a changer drive that is not ready, and why: "not found", "not a
// FAT disk", "cannot be read: <system message>", or "cannot be read" for one
// that opens but failed while being read. The path is folded to code page 437.
// Nothing for a drive of one disk or a changer that has run out of disks.
struct NotReadySource {
  std::string path;
  std::string reason;
};
std::optional<NotReadySource> ChangerNotReady(Console& console, const std::string& drive);
// The same for any drive with a source in it, a single one too. The reason is
// "cannot be read" for a source that opens now.
std::optional<NotReadySource> SourceNotReady(Console& console, const std::string& drive);

}  // namespace dorv::console
