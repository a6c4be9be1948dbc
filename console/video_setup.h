// What the screen writer and the field editor know of the display adapter. This
// platform has one kind: a colour text screen without retrace wait.
#pragma once

#include <cstdint>

namespace dorv::console {

struct VideoSetup {
  static constexpr int16_t kMda = 1;
  static constexpr int16_t kHercules = 2;
  static constexpr int16_t kVga = 5;

  // Zero until the first screen write or field edit detects the adapter.
  int16_t adapter_class = 0;

  bool detected() const { return adapter_class != 0; }
  bool monochrome() const { return adapter_class == kMda || adapter_class == kHercules; }
};

// Fills the setup on first use; later calls change nothing.
void DetectVideo(VideoSetup& video);

}  // namespace dorv::console
