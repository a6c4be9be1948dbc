/*
 * A class still zero becomes kVga; one already set stays.
 */
#include "console/video_setup.h"

namespace dorv::console {

void DetectVideo(VideoSetup& video) {
  if (!video.detected()) video.adapter_class = VideoSetup::kVga;
}

}  // namespace dorv::console
