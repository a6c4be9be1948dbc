/*
 * Wipes the console and paints both header lines through the shared ScreenRow, so the next output
 * lands below them on row 3.
 */
#include "cataloguer/header.h"

#include "console/console.h"
#include "console/screen.h"

namespace dorv::cataloguer {

void DrawHeader(RunContext& context) {
  console::ClearScreen(context.console);
  context.ScreenRow = 1;
  console::PrintAt(context.console, context.TitleLine, context.ScreenRow, 1, TitleAttr);
  console::PrintAt(context.console, context.SecondHeaderLine, context.ScreenRow + 1, 1, AlertAttr);
  context.ScreenRow = 3;
}

}  // namespace dorv::cataloguer
