// A host directory as a disk: its entries are the disk's root, its regular files
// the files and its directories the subdirectories. A symbolic link counts as
// what it points to; a broken link, a loop, a FIFO, a socket or a device is left
// out and never opened. Entries come in the bytewise order of their host names,
// with the 8.3 names a FAT file system would give them, so an unchanged folder
// gives the same names every time. Nothing is ever written to the host.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/folder_entries.h"  // FatTimestamp
#include "platform/volume.h"

namespace dorv::platform {

// The directory at path, or null when it is not a directory that can be
// listed. labels_by_device is where udev keeps its links from file system labels
// to devices (/dev/disk/by-label); a directory that is the root of a mounted
// file system found there has that label, any other its own name as a DOS label.
std::shared_ptr<Volume> OpenHostDirectory(const std::string& path, const std::string& labels_by_device);

// A name as udev writes it into /dev/disk/by-label: "\xNN" stands for a byte.
std::string DecodeUdevName(std::string_view name);

}  // namespace dorv::platform
