// The run-wide state of one run of the catalogue program, passed explicitly to
// every job: the settings fixed at start-up, the run's options, the output row and
// the store. The row and the store belong to the program's frame, which outlives
// the context, so every end, a failure's too, finds the row where the job left it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/text_attributes.h"

namespace dorv::console {
class Console;
}
namespace dorv::store {
class KeyedTableStore;
}

namespace dorv::cataloguer {

using console::AlertAttr;
using console::HighlightAttr;
using console::InfoAttr;
using console::NormalAttr;
using console::TitleAttr;

struct RunOptions {
  bool NonStop = false;
  bool FreeMode = false;
  int32_t FreeThreshold = 0;
  std::string SearchText;
  bool VolumeSearch = false;
  bool MultiDisk = false;
  // /y: every disk the drive offers, without a key or a question.
  bool Unattended = false;
  std::string Drive = "A:";
  bool operator==(const RunOptions&) const = default;
};

inline const std::string DescFileName = "DESCRIPT.ION";
inline const std::string TitleText = "Dorv version 1.30";

struct RunContext {
  RunContext(console::Console& console_in, store::KeyedTableStore& store_in, int16_t& screen_row)
      : console(console_in), store(store_in), ScreenRow(screen_row) {}

  console::Console& console;
  store::KeyedTableStore& store;
  int16_t& ScreenRow;
  RunOptions options;
  std::string TitleLine;
  std::string SecondHeaderLine;
  std::string ProgramDirectory;
  std::string DatabasePath;
  std::vector<std::string> ArgumentList;  // element 0 exists and stays empty
};

}  // namespace dorv::cataloguer
