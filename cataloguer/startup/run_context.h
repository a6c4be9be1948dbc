// The run-wide state of one run of the catalogue program, passed explicitly to
// every job: the settings fixed at start-up, the run's options, the output row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "store/keyed_table.h"

namespace dorv::cataloguer {

constexpr int16_t kTrue = -1;
constexpr int16_t kFalse = 0;

struct RunOptions {
  int16_t NonStop = kFalse;
  int16_t FreeMode = kFalse;
  int32_t FreeThreshold = 0;
  std::string SearchText;
  int16_t VolumeSearch = kFalse;
  int16_t MultiDisk = kFalse;
  std::string Drive = "A:";
  bool operator==(const RunOptions&) const = default;
};

// Text attributes, fixed at start-up.
constexpr int NormalAttr = 14;
constexpr int TitleAttr = NormalAttr + 16;
constexpr int HighlightAttr = NormalAttr + 64;
constexpr int InfoAttr = 10;
constexpr int AlertAttr = 12;

inline const std::string DescFileName = "DESCRIPT.ION";
inline const std::string TitleText = "Dorv version 1.30";

struct RunContext {
  explicit RunContext(console::Console& c) : console(c) {}

  console::Console& console;
  RunOptions options;
  int16_t ScreenRow = 1;
  std::string TitleLine;
  std::string SecondHeaderLine;
  std::string ProgramDirectory;
  std::string DatabasePath;
  std::vector<std::string> ArgumentList;  // element 0 exists and stays empty
  store::KeyedTableStore* store = nullptr;  // owned by main, outliving the frame
};

}  // namespace dorv::cataloguer
