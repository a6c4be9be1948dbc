// Synthetic catalogues for the benchmarks: disks of 5 to 60 files, a third of the
// rows with descriptions, one free-space row per disk (zero-byte name), the same
// rows for the same seed.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "store/catalogue_record.h"

namespace dorv::bench {

class SyntheticCatalogue {
 public:
  explicit SyntheticCatalogue(uint32_t seed = 1994) : random_(seed) {}

  // Calls row for each row of disks until total rows were made; the last disk may
  // be cut short. Returns the number of disks begun.
  int Generate(int64_t total, const std::function<void(const store::CatalogueRecord&)>& row) {
    int64_t made = 0;
    int disks = 0;
    while (made < total) {
      ++disks;
      std::string label = Label(disks);
      int files = Uniform(5, 60);
      for (int i = 0; i < files && made < total; ++i, ++made) row(File(label, i));
      if (made < total) {
        row(FreeSpace(label));
        ++made;
      }
    }
    return disks;
  }

  static std::string Label(int disk) {
    char text[16];
    std::snprintf(text, sizeof text, "DISK%06d", disk);
    return text;
  }

  store::CatalogueRecord File(const std::string& label, int index) {
    store::CatalogueRecord record;
    static const char* const kExtensions[] = {"TXT", "EXE", "COM", "ZIP", "DOC", "BAS", "   "};
    std::string base = "F" + std::to_string(Uniform(0, 19999));
    base.resize(8, ' ');
    record.CDISKLABEL = label;
    record.CFILENAME = base + "." + kExtensions[Uniform(0, 6)];
    record.CFILESIZE = Uniform(0, 1400000);
    record.CFILEDATE = " 3-07-94";
    record.CFILETIME = "13:05 ";
    bool directory = index % 17 == 16;
    std::string description;
    if (Uniform(0, 2) == 0) description = Description();
    record.CFILEDESC = directory ? "<DIR> " + description : description;
    record.CFLAG1 = directory ? std::string_view("D") : std::string_view("\0", 1);
    record.CFLAG2 = 0;
    if (directory) record.CFILESIZE = 0;
    return record;
  }

  store::CatalogueRecord FreeSpace(const std::string& label) {
    store::CatalogueRecord record;  // zero bytes
    record.CDISKLABEL = label;
    record.CFILESIZE = Uniform(0, 1457664);
    record.CFLAG1 = "F";
    return record;
  }

 private:
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string Description() {
    static const char* const kWords[] = {"letters", "old", "game", "source", "backup", "tax", "notes", "demo",
                                         "utility", "driver", "shareware", "manual", "pictures", "music"};
    std::string text;
    int length = Uniform(10, 200);
    while (static_cast<int>(text.size()) < length) text += std::string(kWords[Uniform(0, 13)]) + " ";
    return text;
  }

  std::mt19937 random_;
};

}  // namespace dorv::bench
