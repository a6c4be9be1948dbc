// A test-only program on the real platform frame: it draws one line, waits for a
// key and shows its code, so that tests can catch it while it waits (signals, key
// input, the terminal's modes).
#include <string>

#include "console/console.h"
#include "console/program_main.h"
#include "console/screen.h"

int main(int argc, char** argv) {
  return dorv::console::ProgramMain(argc, argv, "probe", [](dorv::console::Console& console, int16_t& screen_row) {
    dorv::console::ClearScreen(console);
    dorv::console::PrintAt(console, "Probe waiting for a key", 1, 1, 0x1E);
    screen_row = 2;
    dorv::console::Locate(console, screen_row, 1);
    console.display().Flush();
    std::optional<int> key = console.keyboard().ReadKey(-1);
    dorv::console::PrintAt(console, "Key " + std::to_string(key.value_or(0)), screen_row, 1, 0x0A);
    dorv::console::Locate(console, screen_row + 1, 1);
    dorv::console::End(console);
  });
}
