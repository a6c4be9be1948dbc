// A shelf of 1.44M FAT12 floppy images written directly, byte by byte, as DOS
// formats and fills them: a thousand take seconds where one mformat and mcopy per
// file would take minutes. Disk n of a shelf is the same bytes on every machine.
//
// Each image holds 10 to 60 files (8.3 names, upper case, contiguous clusters)
// and up to two subdirectories in its root; odd-numbered disks carry a hidden
// DESCRIPT.ION with lower-case lines for most entries, in shuffled order. Every
// tenth disk has no label; the disk after each tenth (5, 15, ...) repeats the
// label of the disk before it.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace dorv::bench {

inline constexpr int kFloppySectors = 2880;
inline constexpr int kSectorBytes = 512;

// One object makes one image and is then spent. Apart from the label text, the varying contents
// come from a single generator seeded with the disk number, so adding, removing or reordering a
// draw changes everything drawn after it on that disk.
class FloppyShelf {
 public:
  // Four digits keep the names in numeric order when sorted as text, up to disk 9999: disk 7 is
  // d0007.img.
  static std::string FileName(int disk) {
    char name[32];
    std::snprintf(name, sizeof name, "d%04d.img", disk);
    return name;
  }

  // Empty for an unlabelled disk.
  static std::string Label(int disk) {
    if (disk % 10 == 0) return "";
    // Recurses just once, since the disk before ends in 4: disk 15 takes the label of disk 14,
    // TAX0014.
    if (disk % 10 == 5) return Label(disk - 1);
    static const char* const kWords[] = {"GAMES", "BACKUP", "WORK", "UTILS", "LETTERS", "DEMOS", "TAX", "SOURCE"};
    char label[16];
    // The longest word has seven letters, so with four digits the label just fills the 11-byte
    // field, as in LETTERS0004. A longer word would be cut when it is written.
    std::snprintf(label, sizeof label, "%s%04d", kWords[disk % 8], disk);
    return label;
  }

  // The whole image of disk n, 1,474,560 bytes.
  static std::vector<uint8_t> Image(int disk) {
    FloppyShelf shelf(disk);
    return shelf.Build();
  }

 private:
  // Where things are on a 1.44M disk: one reserved sector, two FATs of 9, a root
  // of 224 slots (14 sectors), then clusters of one sector from cluster 2.
  static constexpr int kFatSectors = 9;
  static constexpr int kRootSlots = 224;
  static constexpr int kRootSector = 1 + 2 * kFatSectors;
  // With 32 bytes to a slot the root takes 7168 bytes, or 14 sectors. It starts at sector 19, so
  // the data starts at sector 33 and 2847 clusters remain.
  static constexpr int kDataSector = kRootSector + kRootSlots * 32 / kSectorBytes;
  static constexpr int kClusters = kFloppySectors - kDataSector;
  static constexpr uint8_t kArchive = 0x20, kHidden = 0x02, kReadOnly = 0x01, kDirectory = 0x10, kVolume = 0x08;

  // Clusters are allotted by the length of content, while size is only what the directory slot
  // reports. The two differ for a subdirectory, which owns a cluster but reports 0. An empty file
  // keeps first_cluster at 0.
  struct Entry {
    std::string name, extension;  // unpadded
    uint8_t attribute = kArchive;
    uint16_t date = 0, time = 0;
    std::vector<uint8_t> content;  // a subdirectory's is its "." and ".." cluster
    uint32_t size = 0;             // 0 for a subdirectory
    uint16_t first_cluster = 0;
  };

  // The multiplication is unsigned and wraps, so any disk number gives a valid seed. The zero fill
  // matters later: FAT entries not set read as free, and the first unused root slot ends the
  // directory.
  explicit FloppyShelf(int disk) : disk_(disk), random_(static_cast<uint32_t>(disk) * 2654435761u + 7) {
    image_.assign(static_cast<size_t>(kFloppySectors) * kSectorBytes, 0);
  }

  // Both ends are included, so an array of 16 is indexed with Uniform(0, 15).
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // Years from 1980 sit above four bits of month and five of day; 15 June 1993 is 13, 6 and 15,
  // packed as 1ACFh. Stopping at day 28 keeps every month valid.
  uint16_t Date() {
    return static_cast<uint16_t>(((Uniform(1985, 1999) - 1980) << 9) | (Uniform(1, 12) << 5) | Uniform(1, 28));
  }
  // Seconds are stored halved to fit five bits, so 29 means 58; 23:59:58 packs as BF7Dh.
  uint16_t Time() { return static_cast<uint16_t>((Uniform(0, 23) << 11) | (Uniform(0, 59) << 5) | Uniform(0, 29)); }

  // The drawn length is a minimum, as only whole words are added. With words of at most nine
  // letters the text can run nine characters past it: a draw of 120 gives at most 129.
  std::string Words(int low, int high) {
    static const char* const kWords[] = {"letters", "old", "game", "source", "backup", "tax", "notes", "demo",
                                         "utility", "driver", "shareware", "manual", "pictures", "music",
                                         "1993", "final", "copy", "of", "the", "installer"};
    std::string text;
    int length = Uniform(low, high);
    while (static_cast<int>(text.size()) < length) {
      if (!text.empty()) text += ' ';
      text += kWords[Uniform(0, 19)];
    }
    return text;
  }

  // A name not yet on the disk, never DESCRIPT.ION.
  std::pair<std::string, std::string> Name(bool directory) {
    static const char* const kBases[] = {"SETUP", "INSTALL", "README", "GAME", "LETTER", "NOTES", "TAX", "DEMO",
                                         "DRIVER", "MUSIC", "PICTURE", "BACKUP", "UTIL", "CONTACT", "WORD", "SRC"};
    static const char* const kExtensions[] = {"TXT", "EXE", "COM", "ZIP", "DOC", "BAS", "DAT", ""};
    static const char* const kDirectories[] = {"DOCS", "GAMES", "DATA", "OLD", "SAVE"};
    // Draws again until the name is new to this disk. The number is added before the cut to eight
    // characters, so PICTURE with 123 becomes PICTURE1, and different draws can end in the same
    // name.
    for (;;) {
      std::string base, extension;
      if (directory) {
        base = kDirectories[Uniform(0, 4)];
        if (Uniform(0, 1) == 0) base += std::to_string(Uniform(1, 99));
      } else {
        base = kBases[Uniform(0, 15)];
        if (Uniform(0, 2) != 0) base += std::to_string(Uniform(0, 999));
        base.resize(std::min<size_t>(base.size(), 8));
        extension = kExtensions[Uniform(0, 7)];
      }
      // The dot is part of the key even without an extension, so files and directories share one
      // set of names.
      if (used_.insert(base + "." + extension).second) return {base, extension};
    }
  }

  // Two draws seed a cheap xorshift generator that then fills the buffer, so the draws taken from
  // random_ do not depend on the size. Setting the lowest bit keeps the state from being zero,
  // where xorshift would stay forever.
  std::vector<uint8_t> Bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint64_t state = random_() | (uint64_t{random_()} << 32) | 1;
    for (auto& byte : bytes) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
  }

  // Rounds up: 0 bytes need no cluster, 512 need one and 513 need two.
  static size_t ClustersOf(size_t bytes) { return (bytes + kSectorBytes - 1) / kSectorBytes; }

  std::vector<Entry> Entries() {
    std::vector<Entry> entries;
    const int files = Uniform(10, 60);
    // About 1.3 MB of the 1.42 MB of clusters filled, the rest left free.
    size_t left = 1300000;
    for (int i = 0; i < files; ++i) {
      Entry entry;
      std::tie(entry.name, entry.extension) = Name(false);
      if (Uniform(0, 9) == 0) entry.attribute |= kReadOnly;
      entry.date = Date();
      entry.time = Time();
      // The upper limit is twice an even share of what is left, so sizes average about that share;
      // the first of 10 files draws up to 260,000 bytes. The last file may draw up to twice the
      // remainder, so the next line caps it.
      size_t size = static_cast<size_t>(Uniform(0, static_cast<int>(2 * left / static_cast<size_t>(files - i))));
      size = std::min(size, left);
      // Charges whole clusters, so 513 bytes cost 1024. The inner min stops the unsigned
      // subtraction from wrapping when rounding up exceeds what is left.
      left -= std::min(left, ClustersOf(size) * kSectorBytes);
      entry.content = Bytes(size);
      entry.size = static_cast<uint32_t>(size);
      entries.push_back(std::move(entry));
    }
    const int directories = Uniform(0, 2);
    for (int i = 0; i < directories; ++i) {
      Entry entry;
      std::tie(entry.name, entry.extension) = Name(true);
      entry.attribute = kDirectory;
      entry.date = Date();
      entry.time = Time();
      // The zeroed cluster gets its two slots in Build, once its number is known; the zeros after
      // them end the listing.
      entry.content.assign(kSectorBytes, 0);
      // Among the files, as a disk used for years has them.
      entries.insert(entries.begin() + Uniform(0, static_cast<int>(entries.size())), std::move(entry));
    }
    // Comes after the files and directories are complete, since the lines are made from them. The
    // description file is added last and so has no line about itself.
    if (disk_ % 2 == 1) {
      std::vector<std::string> lines;
      for (const Entry& entry : entries) {
        // Leaves out about one entry in five, so a reader also meets files without a description.
        if (Uniform(0, 4) == 0) continue;
        std::string name = entry.name + (entry.extension.empty() ? "" : "." + entry.extension);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        lines.push_back(name + " " + Words(8, 120) + "\r\n");
      }
      std::shuffle(lines.begin(), lines.end(), random_);
      Entry descriptions;
      descriptions.name = "DESCRIPT";
      descriptions.extension = "ION";
      descriptions.attribute = kArchive | kHidden;
      descriptions.date = Date();
      descriptions.time = Time();
      for (const std::string& line : lines) {
        descriptions.content.insert(descriptions.content.end(), line.begin(), line.end());
      }
      descriptions.size = static_cast<uint32_t>(descriptions.content.size());
      entries.push_back(std::move(descriptions));
    }
    return entries;
  }

  // Stores the low byte first whatever the host's byte order: 1234h becomes 34h, 12h.
  void PutLe16(size_t at, uint16_t value) {
    image_[at] = static_cast<uint8_t>(value);
    image_[at + 1] = static_cast<uint8_t>(value >> 8);
  }
  void PutLe32(size_t at, uint32_t value) {
    PutLe16(at, static_cast<uint16_t>(value));
    PutLe16(at + 2, static_cast<uint16_t>(value >> 16));
  }
  // Pads with spaces and writes no terminator; text longer than the width is cut.
  void PutText(size_t at, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) image_[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
  }

  // These fields describe the layout held in the constants above and must change with them, or a
  // reader would look for the FATs, root and clusters in the wrong places.
  void BootSector(const std::string& label) {
    static const uint8_t kJump[] = {0xEB, 0x3C, 0x90};
    std::copy(std::begin(kJump), std::end(kJump), image_.begin());
    PutText(3, "MSDOS5.0", 8);
    PutLe16(11, kSectorBytes);
    image_[13] = 1;
    PutLe16(14, 1);
    image_[16] = 2;
    PutLe16(17, kRootSlots);
    PutLe16(19, kFloppySectors);
    image_[21] = 0xF0;
    PutLe16(22, kFatSectors);
    // 18 sectors per track and 2 heads give 80 cylinders for the 2880 sectors.
    PutLe16(24, 18);
    PutLe16(26, 2);
    image_[38] = 0x29;
    // The disk number goes into the low half of the serial number, so disks that share a label
    // still differ here.
    PutLe32(39, 0x1994'0000u + static_cast<uint32_t>(disk_));
    PutText(43, label.empty() ? "NO NAME" : label, 11);
    PutText(54, "FAT12", 8);
    image_[510] = 0x55;
    image_[511] = 0xAA;
  }

  // Entries are 12 bits, two to every three bytes, and the masks preserve the neighbour's half of
  // the shared byte. Setting cluster 2 to 3 and cluster 3 to FFFh leaves 03 F0 FF at offset 3.
  // Both FAT copies are written so that they stay equal.
  void SetFat(uint32_t cluster, uint16_t value) {
    for (int copy = 0; copy < 2; ++copy) {
      size_t at = static_cast<size_t>(1 + copy * kFatSectors) * kSectorBytes + cluster * 3 / 2;
      if (cluster % 2 == 0) {
        image_[at] = static_cast<uint8_t>(value);
        image_[at + 1] = static_cast<uint8_t>((image_[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
      } else {
        image_[at] = static_cast<uint8_t>((image_[at] & 0x0F) | ((value << 4) & 0xF0));
        image_[at + 1] = static_cast<uint8_t>(value >> 4);
      }
    }
  }

  // Bytes 12 to 21 of the slot are not written and keep what was there, so the target area must be
  // zero beforehand. The root is zero from the constructor, a subdirectory from its copied
  // content.
  void Slot(size_t at, const std::string& name, const std::string& extension, uint8_t attribute, uint16_t time,
            uint16_t date, uint16_t cluster, uint32_t size) {
    PutText(at, name, 8);
    PutText(at + 8, extension, 3);
    image_[at + 11] = attribute;
    PutLe16(at + 22, time);
    PutLe16(at + 24, date);
    PutLe16(at + 26, cluster);
    PutLe32(at + 28, size);
  }

  std::vector<uint8_t> Build() {
    const std::string label = Label(disk_);
    BootSector(label);
    // Entries 0 and 1 belong to no cluster. The low byte of the first repeats the media byte F0h
    // from the boot sector.
    SetFat(0, 0xFF0);
    SetFat(1, 0xFFF);
    // A formatted disk's free sectors hold F6h.
    std::fill(image_.begin() + kDataSector * kSectorBytes, image_.end(), 0xF6);

    std::vector<Entry> entries = Entries();
    uint32_t next = 2;
    for (Entry& entry : entries) {
      size_t clusters = ClustersOf(entry.content.size());
      // An empty file gets no chain, and its slot shows cluster 0.
      if (clusters == 0) continue;
      entry.first_cluster = static_cast<uint16_t>(next);
      for (size_t k = 0; k < clusters; ++k, ++next) {
        // Each cluster points to the next and the last holds the end mark: three clusters from 2
        // on give 2 to 3, 3 to 4, and 4 to FFFh.
        SetFat(next, k + 1 == clusters ? 0xFFF : static_cast<uint16_t>(next + 1));
      }
      std::copy(entry.content.begin(), entry.content.end(),
                image_.begin() + (kDataSector + entry.first_cluster - 2) * kSectorBytes);
    }
    // At most 2540 clusters go to files, 2 to subdirectories and 18 to a description file of 62
    // lines of 144 bytes. That makes 2560 of the 2847.
    if (next - 2 > static_cast<uint32_t>(kClusters)) std::abort();  // the sizes above leave room

    size_t slot = static_cast<size_t>(kRootSector) * kSectorBytes;
    if (!label.empty()) {
      // The label runs across the name and extension fields: BACKUP0001 is stored as BACKUP00 and
      // 01. It takes the first root slot and owns no cluster.
      Slot(slot, label.substr(0, 8), label.size() > 8 ? label.substr(8) : "", kVolume, Time(), Date(), 0, 0);
      slot += 32;
    }
    for (const Entry& entry : entries) {
      const bool directory = entry.attribute & kDirectory;
      Slot(slot, entry.name, entry.extension, entry.attribute, entry.time, entry.date, entry.first_cluster,
           entry.size);
      slot += 32;
      if (directory) {
        // Clusters count from 2, so cluster 2 is the first data sector. This must follow the
        // content copy above, which would otherwise wipe the two slots.
        size_t own = static_cast<size_t>(kDataSector + entry.first_cluster - 2) * kSectorBytes;
        Slot(own, ".", "", kDirectory, entry.time, entry.date, entry.first_cluster, 0);
        // Cluster 0 stands for the root as the parent.
        Slot(own + 32, "..", "", kDirectory, entry.time, entry.date, 0, 0);
      }
    }
    // A member is not moved on return by itself; the explicit move avoids copying the whole image
    // and leaves the object unfit for another Build.
    return std::move(image_);
  }

  int disk_;
  std::mt19937 random_;
  std::vector<uint8_t> image_;
  std::set<std::string> used_;
};

}  // namespace dorv::bench
