// What DOS's search shows of a volume's entries, for tests that compare volumes
// entry by entry; and a fixture that reads times as UTC.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos_file_search.h"
#include "platform/volume.h"

namespace dorv::testing {

// One entry: name, attributes, size, date and time, and the long name where the
// search was asked to keep it.
struct SeenEntry {
  std::string name;
  uint8_t attribute = 0;
  uint32_t size = 0;
  uint16_t date = 0, time = 0;
  std::string long_name = {};
  bool operator==(const SeenEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SeenEntry& seen) {
  out << seen.name << " attr " << int(seen.attribute) << " size " << seen.size << " date " << seen.date << " time "
      << seen.time;
  if (!seen.long_name.empty()) out << " long " << seen.long_name;
  return out;
}

enum class LongNames { kLeftOut, kKept };

// Every entry the search finds, in its order; a failed search fails the test.
inline std::vector<SeenEntry> SearchVolume(platform::Volume& volume, const std::string& path, uint8_t mask,
                                           LongNames long_names) {
  std::vector<SeenEntry> seen;
  platform::DosFileSearch search(volume, path, mask);
  while (auto entry = search.Next()) {
    seen.push_back({platform::DottedName(entry->name), entry->attribute, entry->size, entry->date, entry->time,
                    long_names == LongNames::kKept ? entry->long_name : std::string()});
  }
  EXPECT_FALSE(search.failed()) << path;
  return seen;
}

// Times read and written as UTC while each test runs.
class UtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
};

}  // namespace dorv::testing
