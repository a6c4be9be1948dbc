// Disk images for tests, built by the FAT tools themselves: mkfs.fat makes the
// file system and mtools fills it, so what the services report can be checked
// against what real tools wrote. Tools run without a shell, in UTC.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_directory.h"

namespace dorv::testing {

// Standard output and standard error together; in UTC, C locale, mtools unchecked.
ProgramResult RunTool(const std::vector<std::string>& argv);
// Records a test failure when the tool does not exit with 0.
std::string MustRun(const std::vector<std::string>& argv);

// The whole file, or its first limit bytes.
std::vector<uint8_t> ReadBytes(const std::string& path, size_t limit = SIZE_MAX);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Overwrites bytes in place, leaving the rest of a large sparse image alone.
void PatchBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
// "1993-07-04 14:05:00", read as UTC.
std::time_t Utc(const std::string& when);

// An image made by mkfs.fat and filled through mtools. Names are DOS paths
// ("DOCS/NOTES.TXT").
class FatImage {
 public:
  // size_kb of 1024-byte blocks; options go to mkfs.fat before the file name.
  FatImage(const TempDirectory& dir, const std::string& name, unsigned size_kb, const std::vector<std::string>& options);
  const std::string& path() const { return path_; }
  // The image address mtools takes: the file, with "@@offset" on a partition.
  std::string MtoolsImage() const;

  void Copy(const std::string& name, const std::string& contents, const std::string& when = "1994-05-07 13:05:00");
  void MakeDirectory(const std::string& name, const std::string& when = "1993-12-25 14:30:00");
  void SetAttributes(const std::string& flags, const std::string& name);  // "+h", "+s", "+r"
  void Label(const std::string& label);
  void Delete(const std::string& name);
  void Mtools(const std::string& tool, std::vector<std::string> arguments);
  // Overwrites bytes of the first directory slot named eleven ("AQB        "),
  // from at within the slot, for what no tool writes (0 the name, 11 the attribute).
  void PatchSlot(const std::string& eleven, size_t at, const std::vector<uint8_t>& bytes);

  uint64_t offset_bytes = 0;  // where the file system starts in the image

 private:
  const TempDirectory& dir_;
  std::string path_;
  int serial_ = 0;
};

// A FAT16 file system in the first partition of an MBR disk image, starting at
// sector 2048.
FatImage MakePartitionedImage(const TempDirectory& dir, const std::string& name);

}  // namespace dorv::testing
