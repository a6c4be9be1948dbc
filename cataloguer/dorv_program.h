// The catalogue program as a function of its console, so it runs the same from
// main and from tests.
#pragma once

#include "cataloguer/run_context.h"

namespace dorv::cataloguer {

// Start-up, the command line and the job chosen. Returns through ProgramEnd only.
[[noreturn]] void RunCatalogueProgram(RunContext& context);

}  // namespace dorv::cataloguer
