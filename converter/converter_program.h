// The converter as a function of its console and store, so it runs the same from
// main, from tests and from the benchmark: it carries every row of the legacy
// CatTable into CatTable2 of a new database beside the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "converter/converter_context.h"
#include "store/keyed_table.h"

namespace dorv::converter {

// A line of 79 blanks with the title placed at 40 - len/2, rounded half to even.
std::string BuildTitleLine(std::string_view title);

// The header, the two paths, the drive check and the two tables.
void StartConverter(ConverterContext& context);

// Copies every legacy row, in the legacy FileName order, in one transaction, then
// closes both tables and writes the closing lines.
void CopyCatalogue(ConverterContext& context);

// The whole run. Returns through ProgramEnd only.
[[noreturn]] void RunConverter(console::Console& console, store::KeyedTableStore& store, int16_t& screen_row);

}  // namespace dorv::converter
