// Any command line gives one job and options that say what the job needs: the
// interpreter never crashes, gives the same decision for the same pieces, and
// reads a plain free-space threshold as its number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cataloguer/startup/command_line.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// Pieces end at zero bytes, at most 12 of them, after the unused element 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dorv::cataloguer;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments = {"dorv"};
  while (!input.empty() && arguments.size() <= 12) {
    const size_t end = input.find('\0');
    arguments.emplace_back(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  const Decision decision = Interpret(arguments);
  Check(decision == Interpret(arguments));
  Check(decision.job == Job::kHelp || decision.job == Job::kFreeReport || decision.job == Job::kSearch ||
        decision.job == Job::kCatalogue);
  if (decision.job == Job::kFreeReport) Check(decision.options.FreeMode);
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& piece = arguments[i];
    const int32_t threshold = FreeThresholdOf(piece);
    // "/f" and up to nine digits: the number itself, or -1 for none.
    if (piece.size() >= 3 && piece.size() <= 11 && (piece[1] == 'f' || piece[1] == 'F') &&
        piece.find_first_not_of("0123456789", 2) == std::string::npos) {
      const int32_t number = std::stoi(piece.substr(2));
      Check(threshold == (number == 0 ? -1 : number));
    }
  }
  return 0;
}
