// A disk as the DOS services see it, whatever holds it: a FAT volume on a sector
// device, or a host directory whose files form the disk. Directories are read as
// listings of decoded entries in directory order; a listing opens the file or the
// subdirectory of the entry it gave last, so a caller never needs to know where
// an entry's data lies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/directory_entry.h"
#include "platform/readable_file.h"

namespace dorv::platform {

class DirectoryListing {
 public:
  enum class Step { kEntry, kEnd, kFailed };
  virtual ~DirectoryListing() = default;

  // The next entry in use: deleted FAT slots are skipped, the end marker ends.
  virtual Step Next(DirectoryEntry& entry) = 0;
  // Pre: Next gave an entry. The subdirectory it names (its walk fails when the
  // directory cannot be read), or its file; null when it is not of that kind.
  virtual std::unique_ptr<DirectoryListing> OpenLastDirectory() = 0;
  virtual std::unique_ptr<ReadableFile> OpenLastFile() = 0;
};

class Volume {
 public:
  virtual ~Volume() = default;

  virtual std::unique_ptr<DirectoryListing> Root() = 0;
  // Free bytes, unclamped; nothing when they cannot be read.
  virtual std::optional<uint64_t> FreeBytes() = 0;
  // False when nothing was written.
  virtual bool WriteVolumeLabel(const ShortName& label, uint16_t date, uint16_t time) = 0;
  // A host directory: its label is never written, its text files may be UTF-8.
  virtual bool IsHostDirectory() const { return false; }
  // Its label is never written (a folder, an archive, a CD image, an image only
  // read): a typed label goes into the catalogue only.
  virtual bool LabelNeverWritten() const { return IsHostDirectory(); }
};

}  // namespace dorv::platform
