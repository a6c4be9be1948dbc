#include "console/number_format.h"

namespace dorv::console {

std::string FormatNumber(std::string_view, std::string_view) { return {}; }

std::string NumberText(long long value) {
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

}  // namespace dorv::console
