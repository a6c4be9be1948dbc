// Reads a text file (a disk's DESCRIPT.ION) line by line: count the lines, open,
// read each, close. A line is the bytes up to a carriage return; the byte after
// the carriage return is taken for a line feed and skipped unseen, and a Ctrl-Z
// ending a line is not part of it. The read buffer's length sets how many bytes
// one read takes, and its storage receives them. Failures give -1 or the empty
// string; nothing is shown.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"

namespace dorv::console {

// The number of lines, or -1 when the file cannot be opened or read or the buffer
// is shorter than 256 bytes. A last line without terminator counts; so does a
// file of line feeds only, as one line.
int32_t CountLines(Console& console, const std::string& name, std::string& buffer);
// handle receives the file's handle, or -1. The file is only ever read.
void OpenFile(Console& console, const std::string& name, int16_t& handle);
// The next line; "" at the end of the file or on a failure. A line longer than the
// buffer comes in buffer-long pieces.
std::string ReadLine(Console& console, int16_t handle, std::string& buffer);
// Handles 0-4 are never closed; an unknown handle is ignored.
void CloseFile(Console& console, int16_t handle);

}  // namespace dorv::console
