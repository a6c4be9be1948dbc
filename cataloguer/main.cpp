// The catalogue program's entry.
#include "cataloguer/dorv_program.h"
#include "cataloguer/reports/help.h"
#include "console/console.h"
#include "console/program_main.h"
#include "store/keyed_table.h"

int main(int argc, char** argv) {
  // Outlives the frame, whose closers close its tables at every end.
  dorv::store::KeyedTableStore store;
  return dorv::console::ProgramMain(argc, argv, {"dorv", DORV_VERSION, DORV_INSTALLED_DIRECTORY, nullptr, dorv::cataloguer::HelpPageText,
                                     dorv::cataloguer::SearchesOrReports},
                                    [&store](dorv::console::Console& console, int16_t& screen_row) {
                                      // Both hooks are registered before the program runs, so an
                                      // end or a wait at any point in it finds them in place. They
                                      // hold store by reference, which stays valid because store
                                      // is declared outside the ProgramMain call.
                                      console.AddCloser([&store] { store.CloseAll(); });
                                      // Parks the store's walks so that none holds its read while
                                      // a key is awaited.
                                      console.AddBeforeOutputWaits([&store] { store.ParkWalks(); });
                                      dorv::cataloguer::RunContext context(console, store, screen_row);
                                      dorv::cataloguer::RunCatalogueProgram(context);
                                    });
}
