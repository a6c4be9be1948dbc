/*
 * Turns the pieces of a command line into a Decision: a job and the options it starts with.
 * Interpret walks the pieces from left to right and collects switches until a free-space report or
 * a help piece ends the walk at once; otherwise the presence of search text chooses between
 * searching and cataloguing. For a report, FreeThresholdOf derives the limit, with ReadNumber
 * parsing the digits and Saturate holding scaled values within 32 bits. Switches are compared in
 * lower case, so the pieces must arrive lower-cased.
 */
#include "cataloguer/startup/command_line.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "console/strings.h"

namespace dorv::cataloguer {
namespace {

using console::InStrWild;

constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax = std::numeric_limits<int32_t>::max();

int32_t Saturate(int64_t value) {
  return static_cast<int32_t>(value < kMin ? kMin : (value > kMax ? kMax : value));
}

// Reads a decimal number as BASIC's VAL does: optional sign, digits, optional
// point and fraction, optional exponent ("e" or "d", either case); stops at the first byte that
// does not fit. Read without the locale, whose decimal point may not be ".".
double ReadNumber(const std::string& text) {
  size_t i = 0;
  auto digits = [&] {
    size_t begin = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - begin;
  };
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t begin = i;
  size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return 0.0;
  std::string number = text.substr(begin, i - begin);
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    size_t marker = i++;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // A marker with no digits after it is dropped, so "1e" reads as 1. The marker is rewritten as
    // "e" because from_chars does not know "d".
    if (digits() > 0) number += "e" + text.substr(marker + 1, i - marker - 1);
  }
  double value = 0.0;
  // Out of range gives result_out_of_range and leaves value alone: saturate.
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // The exponent's sign tells underflow from overflow: "1e-999" gives 0, "1e999" infinity. An
    // "e" is appended only with digits behind it, so number[e + 1] exists.
    size_t e = number.find('e');
    bool tiny = e != std::string::npos && number[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

}  // namespace

int32_t FreeThresholdOf(const std::string& piece) {
  int32_t value;
  if (piece.size() > 2) {
    double number = std::nearbyint(ReadNumber(piece.substr(2)));
    // Compare before casting: converting a double outside the int32_t range, infinity included, is
    // undefined.
    if (number >= static_cast<double>(kMax)) {
      value = static_cast<int32_t>(kMax);
    } else if (number <= static_cast<double>(kMin)) {
      value = static_cast<int32_t>(kMin);
    } else {
      value = static_cast<int32_t>(number);
    }
    // Rounding came first, so "/f1.5k" becomes 2, then 2 * 1000 - 1 = 1999. The product needs 64
    // bits: "/f3000m" reaches 2999999999 and is cut to 2147483647.
    if (piece.back() == 'k') value = Saturate(static_cast<int64_t>(value) * 1000 - 1);
    if (piece.back() == 'm') value = Saturate(static_cast<int64_t>(value) * 1000000 - 1);
  } else {
    value = -1;
  }
  return value == 0 ? -1 : value;
}

Decision Interpret(const std::vector<std::string>& arguments, RunOptions options) {
  for (size_t k = 1; k < arguments.size(); ++k) {
    const std::string& piece = arguments[k];
    if (piece == "/n") {
      options.NonStop = true;
    } else if (InStrWild(1, piece, "/f") > 0) {
      options.FreeMode = true;
      options.FreeThreshold = FreeThresholdOf(piece);
      // Returning here leaves later pieces unread, so a "/n" counts only when it stands before the
      // "/f" piece.
      return {Job::kFreeReport, options};
    } else if (piece.size() >= 2 && piece[1] == ':') {
      options.Drive = piece.substr(0, 2);
    } else if (piece == "?" || piece == "/?") {
      return {Job::kHelp, options};
    } else if (piece == "/mul") {
      options.MultiDisk = true;
    } else if (piece == "/y") {
      options.Unattended = true;
    } else if (!piece.empty()) {
      options.SearchText = piece;
      // The last search piece wins, so the flag of an earlier "/v:" piece must be cleared too.
      options.VolumeSearch = false;
      if (InStrWild(1, options.SearchText, "/v:") > 0) {
        options.SearchText = console::MidStr(options.SearchText, 4, -1);
        options.VolumeSearch = true;
      }
    }
  }
  if (!options.SearchText.empty()) return {Job::kSearch, options};
  // A search or a report keeps its pages: /y changes only how disks are catalogued.
  if (options.Unattended) options.MultiDisk = options.NonStop = true;
  return {Job::kCatalogue, options};
}

}  // namespace dorv::cataloguer
