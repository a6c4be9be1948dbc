// The help page: one fixed screen summarising the command line; ends the program.
#pragma once

#include "cataloguer/run_context.h"

namespace dorv::cataloguer {

[[noreturn]] void ShowHelp(RunContext& context);

}  // namespace dorv::cataloguer
