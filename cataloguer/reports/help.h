// The help page: one fixed screen summarising the command line; ends the program.
#pragma once

#include <string>

#include "cataloguer/run_context.h"

namespace dorv::cataloguer {

[[noreturn]] void ShowHelp(RunContext& context);

// The page's rows as plain lines, trailing blanks cut, each ending in CR LF.
std::string HelpPageText();

}  // namespace dorv::cataloguer
