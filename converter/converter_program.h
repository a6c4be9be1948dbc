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

// What "dorvcnvt --help" writes: the converter has no help page of its own.
inline constexpr const char* ConverterHelp =
    "Usage: dorvcnvt\n"
    "Carries a catalogue of the older layout, DORV-DB.MDB, into the current one,\n"
    "DORV-DB2.MDB, in the catalogue's directory, once; it refuses to overwrite an\n"
    "existing DORV-DB2.MDB. The directory is $DORV_HOME when set; for an installed\n"
    "copy, $XDG_DATA_HOME/dorv (~/.local/share/dorv); else the program's own.\n"
    "It takes no arguments and asks nothing. See dorvcnvt(1).\n";

// The header, the two paths, the drive check and the two tables.
void StartConverter(ConverterContext& context);

// Copies every legacy row, in the legacy FileName order, into the bare table, then
// makes its indexes and search image, all in one transaction; then closes both
// tables and writes the closing lines.
void CopyCatalogue(ConverterContext& context);

// The whole run. Returns through ProgramEnd only.
[[noreturn]] void RunConverter(console::Console& console, store::KeyedTableStore& store, int16_t& screen_row);

}  // namespace dorv::converter
