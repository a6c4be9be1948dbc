// The run-wide state of one run of the converter: its two database paths, its two
// table handles and the output row, passed to each of its steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/text_attributes.h"
#include "converter/staged_catalogue.h"

namespace dorv::console {
class Console;
}
namespace dorv::store {
class KeyedTableStore;
}

namespace dorv::converter {

using console::AlertAttr;
using console::InfoAttr;
using console::TitleAttr;

inline const std::string TitleText = "Dorv Convert version 1.30";

struct ConverterContext {
  ConverterContext(console::Console& c, store::KeyedTableStore& s, int16_t& screen_row)
      : console(c), store(s), ScreenRow(screen_row) {}

  console::Console& console;
  store::KeyedTableStore& store;
  int16_t& ScreenRow;  // the frame's, so that a failure leaves the cursor on it
  std::string LegacyPath;
  std::string NewPath;
  int16_t LegacyHandle = 0;
  int16_t NewHandle = 0;
  std::optional<StagedCatalogue> Staged;  // where the new table is built
};

}  // namespace dorv::converter
