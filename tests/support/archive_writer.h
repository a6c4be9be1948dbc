// Archives laid out by offset, for what no tool on the system writes: a stored
// LZH archive (Debian's lhasa only extracts), names that are hostile, and names
// in code page 437 without a zip's UTF-8 flag.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace dorv::testing {

inline void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

struct Member {
  std::string name;
  std::string data;
};

// ustar: a 512-byte header a member, its data in whole blocks, two zero blocks.
inline std::vector<uint8_t> Tar(const std::vector<Member>& members) {
  std::vector<uint8_t> out;
  for (const Member& member : members) {
    std::vector<uint8_t> header(512, 0);
    std::copy(member.name.begin(), member.name.end(), header.begin());
    auto octal = [&](size_t at, size_t width, uint64_t value) {
      std::string text(width - 1, '0');
      for (size_t i = width - 1; i-- > 0; value >>= 3) text[i] = static_cast<char>('0' + (value & 7));
      std::copy(text.begin(), text.end(), header.begin() + static_cast<long>(at));
    };
    octal(100, 8, 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, member.data.size());
    octal(136, 12, 768315900);  // 1994-05-07 13:05:00 UTC
    header[156] = '0';
    std::copy_n("ustar\00000", 8, header.begin() + 257);
    std::fill_n(header.begin() + 148, 8, ' ');
    unsigned sum = 0;
    for (uint8_t byte : header) sum += byte;
    octal(148, 7, sum);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), member.data.begin(), member.data.end());
    out.resize((out.size() + 511) / 512 * 512, 0);
  }
  out.resize(out.size() + 1024, 0);
  return out;
}

inline uint16_t Crc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

inline uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

inline constexpr uint32_t kDosTime = (14u << 25 | 5u << 21 | 7u << 16) | (13u << 11 | 5u << 5);  // 1994-05-07 13:05

// An LHA archive of level-0 headers, data stored (-lh0-), names as given.
inline std::vector<uint8_t> Lzh(const std::vector<Member>& members) {
  std::vector<uint8_t> out;
  for (const Member& member : members) {
    std::vector<uint8_t> header;  // from offset 2: method to CRC
    for (char c : std::string("-lh0-")) header.push_back(static_cast<uint8_t>(c));
    Put(header, member.data.size(), 4);  // packed
    Put(header, member.data.size(), 4);  // original
    Put(header, kDosTime, 4);
    header.push_back(0x20);  // attribute
    header.push_back(0);     // level
    header.push_back(static_cast<uint8_t>(member.name.size()));
    header.insert(header.end(), member.name.begin(), member.name.end());
    Put(header, Crc16(member.data), 2);
    uint8_t sum = 0;
    for (uint8_t byte : header) sum = static_cast<uint8_t>(sum + byte);
    out.push_back(static_cast<uint8_t>(header.size()));
    out.push_back(sum);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), member.data.begin(), member.data.end());
  }
  out.push_back(0);
  return out;
}

// A zip of stored members whose names carry no UTF-8 flag.
inline std::vector<uint8_t> StoredZip(const std::vector<Member>& members) {
  std::vector<uint8_t> out, central;
  for (const Member& member : members) {
    const uint64_t local = out.size();
    auto common = [&](std::vector<uint8_t>& to) {
      Put(to, 10, 2);  // version needed
      Put(to, 0, 2);   // flags: no UTF-8 name
      Put(to, 0, 2);   // stored
      Put(to, kDosTime, 4);
      Put(to, Crc32(member.data), 4);
      Put(to, member.data.size(), 4);
      Put(to, member.data.size(), 4);
      Put(to, member.name.size(), 2);
      Put(to, 0, 2);  // extra
    };
    Put(out, 0x04034b50, 4);
    common(out);
    out.insert(out.end(), member.name.begin(), member.name.end());
    out.insert(out.end(), member.data.begin(), member.data.end());
    Put(central, 0x02014b50, 4);
    Put(central, 20, 2);  // made by: MS-DOS
    common(central);
    Put(central, 0, 2);  // comment
    Put(central, 0, 2);  // disk
    Put(central, 0, 2);  // internal attributes
    Put(central, 0x20, 4);
    Put(central, local, 4);
    central.insert(central.end(), member.name.begin(), member.name.end());
  }
  const uint64_t at = out.size();
  out.insert(out.end(), central.begin(), central.end());
  Put(out, 0x06054b50, 4);
  Put(out, 0, 4);
  Put(out, members.size(), 2);
  Put(out, members.size(), 2);
  Put(out, central.size(), 4);
  Put(out, at, 4);
  Put(out, 0, 2);
  return out;
}

}  // namespace dorv::testing
