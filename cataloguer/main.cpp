// The catalogue program's entry.
#include "cataloguer/dorv_program.h"
#include "console/program_main.h"

int main(int argc, char** argv) {
  return dorv::console::ProgramMain(argc, argv, "dorv", [](dorv::console::Console& console, int16_t& screen_row) {
    dorv::cataloguer::RunContext context(console);
    try {
      dorv::cataloguer::RunCatalogueProgram(context);
    } catch (...) {
      screen_row = context.ScreenRow;
      throw;
    }
  });
}
