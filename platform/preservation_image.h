// Floppy images in the formats that keep a disk's sector layout (IMD, TeleDisk,
// CopyQM, CPC DSK and EDSK, LDBS), read through libdsk as a sector device for
// the FAT volume. The format is known by its signature, never by libdsk's own
// detection, whose drivers include some that run programs or write into a
// directory. libdsk parses the file in a child process under limits of time,
// memory and file size, on a sealed in-memory copy: a crash or hang in it, or a
// write it attempts, costs only that disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/sector_device.h"

namespace dorv::platform {

enum class PreservationFormat { kImd, kTeleDisk, kCopyQm, kCpcDsk, kCpcEdsk, kLdbs };

// By signature only, from the first bytes of a file (at least 512 when the file has them).
std::optional<PreservationFormat> DetectPreservationImage(std::span<const unsigned char> head);

// Bounds on what a file or its header may make Dorv hold.
inline constexpr uint64_t kMaxPreservationFileBytes = uint64_t{32} << 20;
inline constexpr uint64_t kMaxPreservationDiskBytes = uint64_t{32} << 20;

// The disk's sectors in logical order as a read-only sector device, read through libdsk
// with the explicit type on /proc/self/fd/N of a sealed copy of `fd` (a regular file or
// a memfd the caller keeps open; only read, at offsets, never moved); null when libdsk
// cannot read it, or it is larger than the bounds above. Sectors libdsk cannot read
// fail their reads.
std::unique_ptr<SectorDevice> OpenPreservationImage(int fd, PreservationFormat format);

// A host file with one of the signatures: its device, null when it cannot be read.
// Nothing when the path is not a regular file with such a signature.
std::optional<std::unique_ptr<SectorDevice>> OpenPreservationFile(const std::string& path);

}  // namespace dorv::platform
