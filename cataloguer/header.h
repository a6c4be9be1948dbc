// The two header rows every screen of the catalogue program starts with.
#pragma once

#include "cataloguer/run_context.h"

namespace dorv::cataloguer {

// Clears the screen and draws the two header rows; ScreenRow becomes 3.
void DrawHeader(RunContext& context);

}  // namespace dorv::cataloguer
