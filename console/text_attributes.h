// The five text attributes both programs draw with (PC attribute bytes: foreground
// in bits 0-3, background in bits 4-6).
#pragma once

namespace dorv::console {

constexpr int NormalAttr = 14;                  // yellow on black
constexpr int TitleAttr = NormalAttr + 16;      // yellow on blue
constexpr int HighlightAttr = NormalAttr + 64;  // yellow on red
constexpr int InfoAttr = 10;                    // light green on black
constexpr int AlertAttr = 12;                   // light red on black

}  // namespace dorv::console
