// A disk given as a list of entries (the files of an archive, a CD image's tree),
// read like a folder: the same 8.3 aliases, attributes, clamped sizes and local
// times as a host directory, free bytes 0, and nothing ever written. Its text
// files may be UTF-8, as a folder's may, so it reports itself as a host directory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/volume.h"

namespace dorv::platform {

struct VolumeEntry {
  std::string path;         // '/'-separated from the disk's root, the entry's own name bytes
  bool directory = false;
  bool cp437_name = false;  // bytes of code page 437 (a zip entry without the UTF-8 flag), not UTF-8
  uint64_t size = 0;
  int64_t mtime = 0;        // seconds since the epoch; shown as local time
  uint64_t key = 0;         // the reader's own reference to the entry's data
};

// The data of a file entry; null when it cannot be read.
using EntryReader = std::function<std::unique_ptr<ReadableFile>(const VolumeEntry&)>;

// Paths implied by deeper entries (SUB/A.TXT) are directories; absolute paths,
// '..' steps and empty names are left out, "." steps and a trailing '/' are
// dropped. A path given twice is the last entry given, and a directory wins over
// a file of the same path. label is a name, folded into a label as a folder's
// name is; one that leaves no character gives the disk no label.
std::shared_ptr<Volume> OpenEntryVolume(std::vector<VolumeEntry> entries, std::string label, EntryReader reader);

}  // namespace dorv::platform
