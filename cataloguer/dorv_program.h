// The catalogue program as a function of its console, so it runs the same from
// main and from tests.
#pragma once

#include <string>
#include <vector>

#include "cataloguer/run_context.h"

namespace dorv::cataloguer {

// Start-up, the command line and the job chosen. Ends through ProgramEnd, or by
// returning at the end of a search or report, which the frame takes for End(0).
void RunCatalogueProgram(RunContext& context);

// Whether the arguments ask for the help page: "--help" or "-h" alone.
bool AsksForHelp(const std::vector<std::string>& arguments);
// Whether they ask for a search or a report, which need no screen to write
// redirected output.
bool SearchesOrReports(const std::vector<std::string>& arguments);

}  // namespace dorv::cataloguer
