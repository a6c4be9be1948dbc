#include "console/screen.h"

#include <optional>

#include "console/console.h"

namespace dorv::console {

void DetectVideo(VideoSetup& video) {
  if (!video.detected()) video.adapter_class = VideoSetup::kVga;
}

void PrintAt(Console& console, std::string_view text, int row, int column, int attribute) {
  DetectVideo(console.video);
  if (text.empty()) return;
  uint8_t low = static_cast<uint8_t>(attribute & 0xFF);
  std::optional<uint8_t> cell_attribute;
  if (low != 255) cell_attribute = low;
  console.display().Put(row, column, text, cell_attribute);
}

}  // namespace dorv::console
