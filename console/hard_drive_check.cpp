/*
 * A guard that either returns with the screen and row untouched or reports the refusal and
 * finishes through End.
 */
#include "console/hard_drive_check.h"

#include "console/console.h"
#include "console/screen.h"
#include "console/strings.h"
#include "console/text_attributes.h"

namespace dorv::console {

void RequireHardDrive(Console& console, std::string_view path, std::string_view refusal, int16_t& screen_row) {
  if (InStrWild(1, "AaBb", LeftStr(path, 1)) == 0) return;
  PrintAt(console, refusal, screen_row, 1, AlertAttr);
  // This advances the caller's own row, passed by reference.
  screen_row = static_cast<int16_t>(screen_row + 1);
  Locate(console, screen_row, 1);
  Bell(console);
  End(console);
}

}  // namespace dorv::console
