// Numbers through a picture such as "###########,": right-aligned, fixed width,
// thousands separators, decimals, sign, "$" and "*" fill.
#pragma once

#include <string>
#include <string_view>

namespace dorv::console {

// number: the text form of a number (sign position first: a blank or "-"). The
// result is exactly as long as the picture, or empty for an invalid picture.
std::string FormatNumber(std::string_view number, std::string_view picture);

// The text form of an integer: a blank for a number that is not negative, or "-",
// then the digits.
std::string NumberText(long long value);

}  // namespace dorv::console
