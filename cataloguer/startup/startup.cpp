/*
 * Prepares a run up to the point where a job can be chosen. The title and header lines go into the
 * shared context before the header is drawn, then the database path is built and checked, and last
 * the arguments become a list of lower-case pieces. Cutting takes two passes over the same
 * delimiter set, one to size the list and one to fill it.
 */
#include "cataloguer/startup/startup.h"

#include "cataloguer/header.h"

#include "console/console.h"
#include "console/hard_drive_check.h"
#include "console/program_path.h"
#include "console/screen.h"
#include "console/strings.h"

namespace dorv::cataloguer {

using namespace console;

// Adds one count per delimiter, so a character given twice in delimiters would be counted twice.
int CountDelimiters(std::string_view text, std::string_view delimiters) {
  int count = 0;
  for (char delimiter : delimiters) count += CountMatches(text, std::string_view(&delimiter, 1));
  return count;
}

void SplitCommandLine(std::string_view text, std::string_view delimiters, std::vector<std::string>& list) {
  size_t start = 0;
  size_t k = 1;
  // A list sized too small grows rather than being written past its end.
  auto put = [&](std::string_view piece) {
    if (list.size() <= k) list.resize(k + 1);
    list[k] = std::string(piece);
  };
  // Neighbouring delimiters leave an empty piece: "a, b" gives "a", "" and "b" in elements 1 to 3.
  for (size_t i = 0; i < text.size(); ++i) {
    if (delimiters.find(text[i]) != std::string_view::npos) {
      put(text.substr(start, i - start));
      ++k;
      start = i + 1;
    }
  }
  // The rest is stored even when empty, so n delimiters give n + 1 pieces.
  put(text.substr(start));
}

std::vector<std::string> ArgumentPieces(const std::vector<std::string>& arguments) {
  std::string command_line = CommandLineTail(arguments);
  LowerCaseInPlace(command_line);
  const std::string delimiters = ",; ";
  // Pieces 1..n+1 for n delimiters, and the unused element 0.
  std::vector<std::string> pieces(static_cast<size_t>(CountDelimiters(command_line, delimiters)) + 2);
  SplitCommandLine(command_line, delimiters, pieces);
  return pieces;
}

void Startup(RunContext& context) {
  Console& console = context.console;
  context.TitleLine = TitleLine(TitleText);
  context.SecondHeaderLine = std::string(79, ' ');

  DrawHeader(context);

  context.ProgramDirectory = ProgramDirectory(console);
  context.DatabasePath = context.ProgramDirectory + "dorv-db2.mdb";
  RequireHardDrive(console, context.DatabasePath, "Sorry, Dorv must be run from a hard drive (C: or above).",
                   context.ScreenRow);

  context.ArgumentList = ArgumentPieces(console.arguments());
}

}  // namespace dorv::cataloguer
