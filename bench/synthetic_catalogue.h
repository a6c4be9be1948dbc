// Synthetic catalogues for the benchmarks: disks of 5 to 60 files, a third of the
// rows with descriptions, dates and 24-hour times as rows store them, one
// free-space row per disk (zero-byte name), the same rows for the same seed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <utility>

#include "store/catalogue_record.h"
#include "store/catalogue_rows.h"
#include "store/catalogue_search.h"
#include "store/keyed_table.h"
#include "store/open_catalogue.h"

namespace dorv::bench {

// Benchmarks that need other names or words derive from it.
class SyntheticCatalogue {
 public:
  explicit SyntheticCatalogue(uint32_t seed = 1994) : random_(seed) {}
  virtual ~SyntheticCatalogue() = default;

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
    auto [name, extension] = Name();
    int32_t size = Uniform(0, 1400000);
    char date[16];
    std::snprintf(date, sizeof date, "%2d-%02d-%02d", Uniform(1, 12), Uniform(1, 28), Uniform(80, 99));
    char time[16];
    std::snprintf(time, sizeof time, "%2d:%02d ", Uniform(0, 23), Uniform(0, 59));
    std::string description;
    if (Uniform(0, 2) == 0) description = Description();
    store::CatalogueEntry entry{name, extension, size, date, time, description};
    return index % 17 == 16 ? store::DirectoryRow(label, entry) : store::FileRow(label, entry);
  }

  store::CatalogueRecord FreeSpace(const std::string& label) {
    return store::FreeSpaceRow(label, Uniform(0, 1457664));
  }

 protected:
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // A file's name and extension.
  virtual std::pair<std::string, std::string> Name() {
    static const char* const kExtensions[] = {"TXT", "EXE", "COM", "ZIP", "DOC", "BAS", ""};
    std::string name = "F" + std::to_string(Uniform(0, 19999));
    return {name, kExtensions[Uniform(0, 6)]};
  }

  // The words descriptions are made of.
  virtual std::span<const char* const> Words() {
    static const char* const kWords[] = {"letters", "old", "game", "source", "backup", "tax", "notes", "demo",
                                         "utility", "driver", "shareware", "manual", "pictures", "music"};
    return kWords;
  }

 private:
  std::string Description() {
    std::span<const char* const> words = Words();
    std::string text;
    int length = Uniform(10, 200);
    int last = static_cast<int>(words.size()) - 1;
    while (static_cast<int>(text.size()) < length) text += std::string(words[static_cast<size_t>(Uniform(0, last))]) + " ";
    return text;
  }

  std::mt19937 random_;
};

// A catalogue file of the generator's rows, with the indexes dorv would build,
// written through the store in one transaction; returns the number of disks.
inline int WriteCatalogue(const std::string& path, int64_t rows, SyntheticCatalogue& catalogue) {
  store::KeyedTableStore store;
  int16_t handle = store.NextHandle();
  store.Open(path, store::kCatalogueTable, store::CatalogueRecord::Layout(), handle);
  store::BuildCatalogueIndexesQuietly(store, handle);
  store::Transaction transaction(store, handle);
  int disks = catalogue.Generate(rows, [&](const store::CatalogueRecord& record) { store.Insert(handle, record); });
  transaction.Commit();
  store::RebuildSearchImage(store, handle);
  return disks;
}

}  // namespace dorv::bench
