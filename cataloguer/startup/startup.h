// Start-up of the catalogue program: the header, the program's directory and
// database path, the floppy refusal and the command line cut into pieces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cataloguer/run_context.h"

namespace dorv::cataloguer {

// How many characters of text are one of the delimiters.
int CountDelimiters(std::string_view text, std::string_view delimiters);
// Pieces between delimiter characters into list[1..]; the list was sized to
// CountDelimiters + 1 pieces beforehand (plus element 0).
void SplitCommandLine(std::string_view text, std::string_view delimiters, std::vector<std::string>& list);

// The command line's pieces as start-up cuts them: folded, in lower case, with
// the unused element 0 first.
std::vector<std::string> ArgumentPieces(const std::vector<std::string>& arguments);

// Runs start-up; ends the program through End when it refuses to run.
void Startup(RunContext& context);

}  // namespace dorv::cataloguer
