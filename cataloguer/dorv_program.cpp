#include "cataloguer/dorv_program.h"

#include "cataloguer/cataloguing/cataloguing.h"
#include "cataloguer/reports/help.h"
#include "cataloguer/reports/search.h"
#include "cataloguer/startup/command_line.h"
#include "cataloguer/startup/startup.h"
#include "console/console.h"
#include "console/program_path.h"

#include <string>
#include <vector>

namespace dorv::cataloguer {

bool AsksForHelp(const std::vector<std::string>& arguments) {
  // The Linux ways of asking for the page; any other use of them is searched.
  return arguments == std::vector<std::string>{"--help"} || arguments == std::vector<std::string>{"-h"};
}

bool SearchesOrReports(const std::vector<std::string>& arguments) {
  if (AsksForHelp(arguments)) return false;
  const Job job = Interpret(ArgumentPieces(arguments)).job;
  return job == Job::kSearch || job == Job::kFreeReport;
}

void RunCatalogueProgram(RunContext& context) {
  Startup(context);
  Decision decision = AsksForHelp(context.console.arguments()) ? Decision{Job::kHelp, context.options}
                                                                : Interpret(context.ArgumentList, context.options);
  context.options = decision.options;
  if (decision.job != Job::kHelp) console::MakeDataDirectory(context.console);
  switch (decision.job) {
    case Job::kHelp:
      ShowHelp(context);
    case Job::kFreeReport:
    case Job::kSearch:
      SearchCatalogue(context);
      // The frame ends a returned body as it ends End(0), without the cost of a
      // first exception (the unwinder's tables read in) at every search's end.
      return;
    case Job::kCatalogue:
      CatalogueDisks(context);
  }
  console::End(context.console);
}

}  // namespace dorv::cataloguer
