// A test-only program on the real platform frame. It draws a title, every byte as
// a character and every attribute, waits for a key and shows its code. Its
// arguments add steps: "lines" writes 100 lines through ConsoleWrite before the
// wait, "waitkey" makes the wait WaitKey's (which first sends what is pending)
// instead of a bare read, "write" writes 20000 lines after it, and "fault" makes a
// bad memory access after it ("overflow" a stack overflow). Tests catch it while it
// waits (signals, keys, the terminal's modes) and at its ends.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/program_main.h"
#include "console/screen.h"
#include "platform/display.h"
#include "platform/key_input.h"

using namespace dorv::console;

namespace {

volatile int g_never = -1;

// Each frame keeps a buffer the compiler cannot drop, so the stack runs out.
int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == g_never) return 0;
  return Recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  return ProgramMain(argc, argv, {"probe", "0", ""}, [](Console& console, int16_t& screen_row) {
    const auto& arguments = console.arguments();
    auto given = [&](std::string_view word) {
      return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
    };
    ClearScreen(console);
    PrintAt(console, "Probe waiting for a key", 1, 1, 0x1E);
    for (int byte = 0; byte < 256; ++byte) {
      std::string character(1, static_cast<char>(byte));
      PrintAt(console, character, 3 + byte / 64, 1 + byte % 64, 0x07);
      PrintAt(console, "A", 8 + byte / 64, 1 + byte % 64, byte);
    }
    screen_row = 2;
    Locate(console, screen_row, 1);
    if (given("lines")) {
      for (int line = 1; line <= 100; ++line) ConsoleWrite(console, "early " + std::to_string(line), true);
      Locate(console, screen_row, 1);
    }
    int key;
    if (given("waitkey")) {
      key = WaitKey(console);
    } else {
      console.display().Flush();
      key = console.keyboard().ReadKey(-1).value_or(0);
    }
    PrintAt(console, "Key " + std::to_string(key), screen_row, 1, 0x0A);
    screen_row = 13;
    Locate(console, screen_row, 1);
    if (given("fault")) {
      // An address the compiler cannot see, so the store is made and faults.
      volatile uintptr_t address = 16;
      *reinterpret_cast<volatile int*>(address) = key;
    }
    if (given("overflow")) key = Recurse(key);
    if (given("write")) {
      for (int line = 1; line <= 20000; ++line) ConsoleWrite(console, "line " + std::to_string(line), true);
    }
    End(console);
  });
}
