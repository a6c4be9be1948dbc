/*
 * Counts and reads lines through a buffer the caller supplies. CountLines opens a file of its own
 * and scans it to the end, while OpenFile registers one in console.files, where ReadLine and
 * CloseFile look it up by handle. ReadLine reads at the stored position and moves it past the line
 * returned, so bytes read beyond that line are read again next time.
 */
#include "console/text_file.h"

#include <algorithm>
#include <span>

#include "console/disk_access.h"

namespace dorv::console {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kCtrlZ = '\x1A';
constexpr size_t kSmallestCountBuffer = 256;

std::span<uint8_t> Storage(std::string& buffer) {
  return {reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()};
}

}  // namespace

int32_t CountLines(Console& console, const std::string& name, std::string& buffer) {
  auto file = OpenForReading(console, name);
  if (!file || buffer.size() < kSmallestCountBuffer) return -1;
  int32_t count = 0;
  bool any = false;
  std::optional<char> last_not_line_feed;
  uint64_t position = 0;
  for (;;) {
    auto read = file->ReadAt(position, Storage(buffer));
    if (!read) return -1;
    if (*read == 0) break;
    any = true;
    position += *read;
    for (size_t i = 0; i < *read; ++i) {
      if (buffer[i] == kCarriageReturn) ++count;
      if (buffer[i] != kLineFeed) last_not_line_feed = buffer[i];
    }
  }
  // Line feeds are not remembered, so "a\r\n" stays at 1 while "a\r\nb" becomes 2.
  if (any && last_not_line_feed != kCarriageReturn) ++count;
  return count;
}

void OpenFile(Console& console, const std::string& name, int16_t& handle) {
  handle = -1;
  auto file = OpenForReading(console, name);
  if (file) handle = console.files.Add(std::move(file));
}

std::string ReadLine(Console& console, int16_t handle, std::string& buffer) {
  if (buffer.empty()) return {};
  FileHandles::OpenFile* open = console.files.Find(handle);
  if (!open) return {};
  auto read = open->file->ReadAt(open->position, Storage(buffer));
  if (!read || *read == 0) return {};
  auto begin = buffer.begin();
  auto end = begin + static_cast<std::ptrdiff_t>(*read);
  auto carriage_return = std::find(begin, end, kCarriageReturn);
  std::string line(begin, carriage_return);
  if (carriage_return != end) {
    // For "ab\r\ncd" the position moves by 4, to "c", even if the buffer ended at the carriage
    // return.
    open->position += line.size() + 2;
  } else {
    open->position += *read;
  }
  // Dropped after the position has moved, since the Ctrl-Z counts among the bytes passed.
  if (!line.empty() && line.back() == kCtrlZ) line.pop_back();
  return line;
}

void CloseFile(Console& console, int16_t handle) {
  if (handle >= 0 && handle <= 4) return;
  console.files.Close(handle);
}

}  // namespace dorv::console
