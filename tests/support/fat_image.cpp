/*
 * Makes FAT disk images for tests by running mkfs.fat and the mtools programs, and edits raw bytes
 * for what those tools are not used for. The image methods build an argument list that passes
 * through MustRun to RunTool, so a tool's failure fails the current test. Host files and
 * directories are staged in the temporary directory with a chosen time, then copied in.
 * offset_bytes tells both the mtools calls and PatchSlot where the file system begins.
 */
#include "tests/support/fat_image.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace dorv::testing {

// Inherited TZ, LC_ALL and MTOOLS settings are dropped, so the fixed values stand alone. FAT
// stores local time without a zone, so TZ=UTC keeps stored times equal to what Utc parsed.
ProgramResult RunTool(const std::vector<std::string>& argv) {
  ProgramOptions options;
  options.environment = {"TZ=UTC", "MTOOLS_SKIP_CHECK=1", "LC_ALL=C"};
  for (char** variable = environ; *variable; ++variable) {
    std::string entry = *variable;
    if (entry.rfind("TZ=", 0) != 0 && entry.rfind("LC_ALL=", 0) != 0 && entry.rfind("MTOOLS", 0) != 0) {
      options.environment.push_back(entry);
    }
  }
  options.capture_stderr = true;
  return RunProgram(argv, options);
}

// The failure is non-fatal: the output is still returned and the caller carries on.
std::string MustRun(const std::vector<std::string>& argv) {
  ProgramResult result = RunTool(argv);
  if (result.status != 0) {
    std::string command;
    for (const auto& argument : argv) command += argument + " ";
    ADD_FAILURE() << command << "exited with " << result.status << ":\n" << result.output;
  }
  return result.output;
}

std::vector<uint8_t> ReadBytes(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes;
  std::istreambuf_iterator<char> it(in), end;
  for (; it != end && bytes.size() < limit; ++it) bytes.push_back(static_cast<uint8_t>(*it));
  return bytes;
}

void PatchBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening for both in and out keeps the existing contents; out alone would truncate the image.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::time_t Utc(const std::string& when) {
  std::tm parts{};
  ::strptime(when.c_str(), "%Y-%m-%d %H:%M:%S", &parts);
  return ::timegm(&parts);
}

namespace {

void SetModified(const std::string& path, std::time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

FatImage::FatImage(const TempDirectory& dir, const std::string& name, unsigned size_kb,
                   const std::vector<std::string>& options)
    : dir_(dir), path_(dir.File(name)) {
  std::vector<std::string> argv = {"mkfs.fat", "-C", "--invariant"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(path_);
  argv.push_back(std::to_string(size_kb));
  MustRun(argv);
}

std::string FatImage::MtoolsImage() const {
  // mtools takes a byte offset after "@@", so a file system 1 MiB in gives path@@1048576.
  return offset_bytes == 0 ? path_ : path_ + "@@" + std::to_string(offset_bytes);
}

void FatImage::Mtools(const std::string& tool, std::vector<std::string> arguments) {
  std::vector<std::string> argv = {tool, "-i", MtoolsImage()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  MustRun(argv);
}

void FatImage::Copy(const std::string& name, const std::string& contents, const std::string& when) {
  std::string source = dir_.File("source-" + std::to_string(serial_++));
  // The temporary stream closes at the end of this statement, so the contents are written before
  // SetModified; a later flush would move the time again.
  std::ofstream(source, std::ios::binary) << contents;
  SetModified(source, Utc(when));
  // -m carries the host file's time into the image, and -o replaces an existing name without
  // asking.
  Mtools("mcopy", {"-m", "-o", source, "::" + name});
}

void FatImage::MakeDirectory(const std::string& name, const std::string& when) {
  // mmd stamps the present time; a copied host directory keeps its own.
  std::string source = dir_.File("directory-" + std::to_string(serial_++));
  std::filesystem::create_directory(source);
  SetModified(source, Utc(when));
  Mtools("mcopy", {"-s", "-m", source, "::" + name});
}

void FatImage::SetAttributes(const std::string& flags, const std::string& name) {
  Mtools("mattrib", {flags, "::" + name});
}

// The name is matched as stored in a directory entry: eleven bytes, space padded, no dot, as in
// "README  TXT". at counts from the entry's start, so 11 reaches the attribute byte. The first
// match wins.
void FatImage::PatchSlot(const std::string& eleven, size_t at, const std::vector<uint8_t>& bytes) {
  // The directories of a test's image lie before any file's data.
  auto head = ReadBytes(path_, offset_bytes + (1 << 20));
  auto slot = std::search(head.begin() + static_cast<std::ptrdiff_t>(offset_bytes), head.end(), eleven.begin(),
                          eleven.end());
  // On no match this returns from the method, so nothing is patched.
  ASSERT_NE(slot, head.end()) << eleven;
  PatchBytes(path_, static_cast<uint64_t>(slot - head.begin()) + at, bytes);
}

void FatImage::Label(const std::string& label) { Mtools("mlabel", {"::" + label}); }

void FatImage::Delete(const std::string& name) { Mtools("mdel", {"::" + name}); }

FatImage MakePartitionedImage(const TempDirectory& dir, const std::string& name) {
  constexpr uint32_t kStart = 2048;
  constexpr uint32_t kSectors = 16 * 2048;  // 16 MB
  // mkfs.fat writes the file system at the offset and leaves sector 0 alone.
  FatImage image(dir, name, kSectors / 2, {"-F", "16", "--offset=" + std::to_string(kStart)});
  // Set this before any mtools call or PatchSlot on the image; 2048 sectors of 512 bytes make
  // 1048576.
  image.offset_bytes = uint64_t{kStart} * 512;
  std::vector<uint8_t> bytes = ReadBytes(image.path());
  std::fill(bytes.begin(), bytes.begin() + 512, 0);
  // The first partition entry of the boot record starts at byte 446.
  uint8_t* entry = bytes.data() + 446;
  entry[0] = 0x80;
  entry[4] = 0x06;  // FAT16
  // Both numbers are stored low byte first: 2048 becomes 00 08 00 00 and 32768 becomes 00 80 00
  // 00.
  for (int i = 0; i < 4; ++i) {
    entry[8 + i] = static_cast<uint8_t>(kStart >> (8 * i));
    entry[12 + i] = static_cast<uint8_t>(kSectors >> (8 * i));
  }
  bytes[510] = 0x55;
  bytes[511] = 0xAA;
  WriteBytes(image.path(), bytes);
  return image;
}

}  // namespace dorv::testing
