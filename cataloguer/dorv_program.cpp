#include "cataloguer/dorv_program.h"

#include "cataloguer/cataloguing/cataloguing.h"
#include "cataloguer/reports/help.h"
#include "cataloguer/reports/search.h"
#include "cataloguer/startup/command_line.h"
#include "cataloguer/startup/startup.h"
#include "console/console.h"

namespace dorv::cataloguer {

void RunCatalogueProgram(RunContext& context) {
  Startup(context);
  Decision decision = Interpret(context.ArgumentList, context.options);
  context.options = decision.options;
  switch (decision.job) {
    case Job::kHelp:
      ShowHelp(context);
    case Job::kFreeReport:
    case Job::kSearch:
      SearchCatalogue(context);
      console::End(context.console);
    case Job::kCatalogue:
      CatalogueDisks(context);
  }
  console::End(context.console);
}

}  // namespace dorv::cataloguer
