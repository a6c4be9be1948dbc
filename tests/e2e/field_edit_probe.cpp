// A test-only program on the real platform frame: it shows an 11-cell field on row
// 3 from column 36 holding argv[1], lets the user edit it as the label entry does
// (the exit code passed back as the next start mode, until Enter or Esc), and
// shows the outcome on row 5.
#include <string>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/program_main.h"
#include "console/screen.h"

int main(int argc, char** argv) {
  using namespace dorv::console;
  return ProgramMain(argc, argv, {"field_edit_probe", "0", ""}, [](Console& console, int16_t& screen_row) {
    ClearScreen(console);
    std::string text = console.arguments().empty() ? std::string() : console.arguments().front();
    text.resize(11, ' ');
    PrintAt(console, "Volume ID of Disk in Drive X: is:  ", 3, 1, 14);
    int16_t length = 0;
    int16_t code = 0;
    int passes = 0;
    while (code != 13 && code != 27 && passes < 10) {
      FieldEdit(console, text, length, code, 0, 0, 14, 30, 3, 36);
      ++passes;
      PrintAt(console, "Passes " + std::to_string(passes), 4, 1, 7);
    }
    PrintAt(console, "Code " + std::to_string(code) + " Length " + std::to_string(length) + " Text [" + text + "]",
            5, 1, 10);
    screen_row = 6;
    Locate(console, screen_row, 1);
    End(console);
  });
}
