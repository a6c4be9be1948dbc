// The 16-bit flags of the DOS-era routines: -1 for true, 0 for false. Kept where a
// routine's answer is such a flag; everything else uses bool.
#pragma once

#include <cstdint>

namespace dorv::console {

constexpr int16_t kTrue = -1;
constexpr int16_t kFalse = 0;

}  // namespace dorv::console
