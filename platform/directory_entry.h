// A directory entry as DOS hands it out: the 8.3 name in its 11-byte form, the
// attribute byte, the FAT date and time words and the size. FAT volumes decode
// them from their slots; host directories make them from what the host says.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dorv::platform {

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

constexpr uint8_t kSlotEnd = 0x00;      // first name byte: this and every later slot are unused
constexpr uint8_t kSlotDeleted = 0xE5;  // first name byte: a deleted entry
constexpr uint8_t kSlotKanjiE5 = 0x05;  // first name byte: stands for a real E5h

using ShortName = std::array<uint8_t, 11>;  // 8 + 3, blank padded, no dot

// A long-name slot carries read-only, hidden, system and volume together.
inline bool IsLongNameSlot(uint8_t attribute) { return (attribute & 0x3F) == 0x0F; }

// One directory entry in use.
struct DirectoryEntry {
  ShortName name{};  // a first byte 05h is given back as E5h
  uint8_t attribute = 0;
  uint16_t time = 0;  // bits 11-15 hours, 5-10 minutes, 0-4 seconds / 2
  uint16_t date = 0;  // bits 9-15 years since 1980, 5-8 month, 0-4 day
  uint32_t first_cluster = 0;  // FAT volumes only
  uint32_t size = 0;
  // A host directory's entry: its host name, the host's own bytes; empty elsewhere.
  std::string long_name;
};

}  // namespace dorv::platform
