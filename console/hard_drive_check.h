// Both programs keep their database beside the program file, so neither may run
// from a floppy drive: the refusal, shared by both.
#pragma once

#include <cstdint>
#include <string_view>

namespace dorv::console {

class Console;

// When path begins with a floppy drive letter (A or B, either case), writes refusal
// at column 1 of screen_row, moves the cursor below it, sounds the bell and ends the
// program. Host paths begin with "/", so only a drive specification is refused.
void RequireHardDrive(Console& console, std::string_view path, std::string_view refusal, int16_t& screen_row);

}  // namespace dorv::console
