#include "cataloguer/dorv_program.h"

#include "cataloguer/cataloguing/cataloguing.h"
#include "cataloguer/reports/help.h"
#include "cataloguer/startup/command_line.h"
#include "cataloguer/startup/startup.h"
#include "console/console.h"
#include "console/screen.h"

namespace dorv::cataloguer {
namespace {

// Jobs whose parts are not in this build say so instead of pretending to work.
[[noreturn]] void NotAvailable(RunContext& context, const char* what) {
  console::Console& console = context.console;
  console::Bell(console);
  console::PrintAt(console, std::string(what) + " is not available in this build.", context.ScreenRow, 1,
                   AlertAttr);
  context.ScreenRow = static_cast<int16_t>(context.ScreenRow + 1);
  console::Locate(console, context.ScreenRow, 1);
  throw console::ProgramEnd{1};
}

}  // namespace

void RunCatalogueProgram(RunContext& context) {
  Startup(context);
  Decision decision = Interpret(context.ArgumentList, context.options);
  context.options = decision.options;
  switch (decision.job) {
    case Job::kHelp:
      ShowHelp(context);
    case Job::kFreeReport:
      NotAvailable(context, "The free-space report");
    case Job::kSearch:
      NotAvailable(context, "Searching the catalogue");
    case Job::kCatalogue:
      CatalogueDisks(context);
  }
  console::End(context.console);
}

}  // namespace dorv::cataloguer
