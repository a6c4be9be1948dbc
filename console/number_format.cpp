#include "console/number_format.h"

#include <algorithm>
#include <string>
#include <utility>

namespace dorv::console {
namespace {

struct Picture {
  bool plus = false;
  bool dollar = false;
  bool stars = false;
  bool point = false;
  bool integer_position = false;
  int commas = 0;
  size_t decimals = 0;
};

// Reads the picture; false when a byte or the order is not allowed.
bool ParsePicture(std::string_view text, Picture& picture) {
  size_t i = 0;
  if (text.substr(i, 1) == "+") {
    picture.plus = true;
    ++i;
  }
  if (text.substr(i, 3) == "**$") {
    picture.stars = picture.dollar = picture.integer_position = true;
    i += 3;
  } else if (text.substr(i, 2) == "**") {
    picture.stars = picture.integer_position = true;
    i += 2;
  } else if (text.substr(i, 2) == "$$") {
    picture.dollar = picture.integer_position = true;
    i += 2;
  }
  for (; i < text.size(); ++i) {
    switch (text[i]) {
      case '#':
        if (picture.point) {
          ++picture.decimals;
        } else {
          picture.integer_position = true;
        }
        break;
      case '.':
        if (picture.point) return false;
        picture.point = true;
        break;
      case ',':
        if (i + 1 < text.size() && text[i + 1] != '#' && text[i + 1] != '.') return false;
        ++picture.commas;
        picture.integer_position = true;
        break;
      default:
        return false;
    }
  }
  return true;
}

struct Digits {
  bool negative = false;
  std::string integer;   // no leading zeros
  std::string fraction;  // every digit after the point
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text form of a number: a sign position, digits with an optional point, an
// optional exponent (a byte at or above "D", a sign, digits). Reading stops at a
// byte that does not fit; a text without digits is zero.
Digits ReadNumber(std::string_view text) {
  Digits number;
  size_t i = 0;
  // A text that starts with a digit or the point has no sign position; it is read
  // whole rather than losing its first digit.
  if (!text.empty() && !IsDigit(text[0]) && text[0] != '.') {
    number.negative = text[0] == '-';
    i = 1;
  }
  std::string mantissa;
  long long integer_length = -1;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      mantissa += text[i];
    } else if (text[i] == '.' && integer_length < 0) {
      integer_length = static_cast<long long>(mantissa.size());
    } else {
      break;
    }
  }
  if (integer_length < 0) integer_length = static_cast<long long>(mantissa.size());
  if (mantissa.empty()) {
    number.negative = false;
    return number;
  }

  if (i < text.size() && static_cast<unsigned char>(text[i]) >= 'D') {
    size_t j = i + 1;
    bool minus = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) minus = text[j++] == '-';
    long long exponent = 0;
    size_t first_digit = j;
    // Capped well beyond any picture: the digits of a larger one only overflow.
    for (; j < text.size() && IsDigit(text[j]); ++j) exponent = std::min(exponent * 10 + (text[j] - '0'), 100000LL);
    if (j > first_digit) integer_length += minus ? -exponent : exponent;
  }

  if (integer_length > static_cast<long long>(mantissa.size())) {
    mantissa.append(static_cast<size_t>(integer_length) - mantissa.size(), '0');
  } else if (integer_length < 0) {
    mantissa.insert(0, static_cast<size_t>(-integer_length), '0');
    integer_length = 0;
  }
  number.integer = mantissa.substr(0, static_cast<size_t>(integer_length));
  number.fraction = mantissa.substr(static_cast<size_t>(integer_length));
  number.integer.erase(0, std::min(number.integer.find_first_not_of('0'), number.integer.size()));
  return number;
}

// Adds one to a string of digits; true when a carry is left over.
bool Increment(std::string& digits) {
  for (size_t k = digits.size(); k > 0; --k) {
    if (digits[k - 1] != '9') {
      ++digits[k - 1];
      return false;
    }
    digits[k - 1] = '0';
  }
  return true;
}

}  // namespace

std::string FormatNumber(std::string_view number, std::string_view picture) {
  Picture layout;
  if (picture.empty() || !ParsePicture(picture, layout)) return {};
  Digits digits = ReadNumber(number);

  std::string decimals = digits.fraction.substr(0, layout.decimals);
  decimals.append(layout.decimals - decimals.size(), '0');
  if (digits.fraction.size() > layout.decimals && digits.fraction[layout.decimals] >= '5') {
    if (Increment(decimals) && Increment(digits.integer)) digits.integer.insert(0, "1");
  }

  std::string integer = digits.integer;
  if (integer.empty() && layout.integer_position) integer = "0";
  if (layout.commas == 1 && integer.size() > 3) {
    // In one pass: an exponent may give a hundred thousand digits.
    std::string grouped;
    grouped.reserve(integer.size() + integer.size() / 3);
    for (size_t k = 0; k < integer.size(); ++k) {
      if (k > 0 && (integer.size() - k) % 3 == 0) grouped += ',';
      grouped += integer[k];
    }
    integer = std::move(grouped);
  }

  std::string text;
  if (digits.negative) {
    text = "-";
  } else if (layout.plus) {
    text = "+";
  }
  if (layout.dollar) text += "$";
  text += integer;
  if (layout.point) text += "." + decimals;

  if (text.size() > picture.size()) return "%" + text.substr(text.size() - (picture.size() - 1));
  return std::string(picture.size() - text.size(), layout.stars ? '*' : ' ') + text;
}

std::string NumberText(long long value) {
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

}  // namespace dorv::console
