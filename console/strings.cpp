#include "console/strings.h"

namespace dorv::console {

// Placeholder bodies; the helpers are being written.
int InStrWild(int, std::string_view, std::string_view) { return 0; }
int InStrRevWild(int, std::string_view, std::string_view) { return 0; }
int CountMatches(std::string_view, std::string_view) { return 0; }
void FindInList(const std::vector<std::string>&, int, int& count, std::string&) { count = -1; }
std::string LeftStr(std::string_view, int) { return {}; }
std::string MidStr(std::string_view, int, int) { return {}; }
std::string RightStr(std::string_view, int) { return {}; }
std::string TrimBlanks(std::string_view) { return {}; }
std::string RTrimBlanks(std::string_view) { return {}; }
void LowerCaseInPlace(std::string&) {}
std::string ProgramPath(const platform::Environment&, const std::string& executable_path) {
  return executable_path;
}

}  // namespace dorv::console
