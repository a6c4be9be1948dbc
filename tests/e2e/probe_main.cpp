// A test-only program on the real platform frame. It draws a title, every byte as
// a character and every attribute, waits for a key and shows its code; with the
// argument "write" it then writes lines through ConsoleWrite. Tests catch it while
// it waits (signals, keys, the terminal's modes) and at its ends.
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/program_main.h"
#include "console/screen.h"

using namespace dorv::console;

int main(int argc, char** argv) {
  return ProgramMain(argc, argv, "probe", [](Console& console, int16_t& screen_row) {
    ClearScreen(console);
    PrintAt(console, "Probe waiting for a key", 1, 1, 0x1E);
    for (int byte = 0; byte < 256; ++byte) {
      std::string character(1, static_cast<char>(byte));
      PrintAt(console, character, 3 + byte / 64, 1 + byte % 64, 0x07);
      PrintAt(console, "A", 8 + byte / 64, 1 + byte % 64, byte);
    }
    screen_row = 2;
    Locate(console, screen_row, 1);
    console.display().Flush();
    std::optional<int> key = console.keyboard().ReadKey(-1);
    PrintAt(console, "Key " + std::to_string(key.value_or(0)), screen_row, 1, 0x0A);
    screen_row = 13;
    Locate(console, screen_row, 1);
    const auto& arguments = console.arguments();
    if (!arguments.empty() && arguments[0] == "write") {
      for (int line = 1; line <= 20000; ++line) ConsoleWrite(console, "line " + std::to_string(line), true);
    }
    End(console);
  });
}
