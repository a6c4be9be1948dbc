// The converter program's entry.
#include "console/program_main.h"
#include "converter/converter_program.h"
#include "store/keyed_table.h"

int main(int argc, char** argv) {
  // Outlives the frame, whose closers close its tables at every end.
  dorv::store::KeyedTableStore store;
  return dorv::console::ProgramMain(
      argc, argv, {"dorvcnvt", DORV_VERSION, DORV_INSTALLED_DIRECTORY, dorv::converter::ConverterHelp},
      [&store](dorv::console::Console& console, int16_t& screen_row) {
        console.AddCloser([&store] { store.CloseAll(); });
        dorv::converter::RunConverter(console, store, screen_row);
      });
}
