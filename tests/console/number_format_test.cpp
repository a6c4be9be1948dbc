/*
 * Checks the layout of number texts through pictures with tables of name, arguments and exact
 * result. A number text starts with a sign position, a minus or a blank, which is the form
 * NumberText produces. An accepted picture fixes the width: each result is exactly as long as its
 * picture, with % in front when the number does not fit. A malformed picture gives an empty result
 * instead of a partial one.
 */
#include "console/number_format.h"

#include <gtest/gtest.h>

#include <tuple>

#include "tests/support/table.h"

namespace dorv::console {
namespace {

using testing::ExpectRows;
using Case = testing::Row<std::tuple<std::string, std::string>, std::string>;

// One comma right before the point or at the end asks for separators and adds a position to the
// width: "###########," is 12 wide, so -1,234 gets six blanks in front. "#,###,###" is accepted
// too, but 1234 then prints without separators.
TEST(FormatNumber, LaysNumbersOutThroughThePicture) {
  // Rounding works on the decimal digits, half up, and may carry into a new position: 9.996 with
  // two decimals becomes 10.00, and 999999.5 gains a digit as well as a second comma. Fill comes
  // first, then the sign, the dollar and the digits, as " -$12" and "***-12" show.
  ExpectRows(FormatNumber, std::vector<Case>{
                               {"negative with separators", {"-1234", "###########,"}, "      -1,234"},
                               {"free bytes of a disk", {" 1213952", "###########,"}, "   1,213,952"},
                               {"zero", {" 0", "###########,"}, "           0"},
                               {"largest 32-bit in the wide picture", {" 2147483647", "##############,"}, "  2,147,483,647"},
                               {"smallest 32-bit in the wide picture", {"-2147483648", "##############,"}, " -2,147,483,648"},
                               {"comma before the point", {" 1234567.891", "##########,.##"}, "  1,234,567.89"},
                               {"two commas print no separators", {" 1234", "#,###,###"}, "     1234"},
                               {"decimals rounded half up", {" 12.345", "###.##"}, " 12.35"},
                               {"missing decimals are zeros", {" 2.3", "#.##"}, "2.30"},
                               {"dropped digit below 5", {" 2.449", "#.#"}, "2.4"},
                               {"no point rounds to an integer", {" 12.5", "###"}, " 13"},
                               {"below one gets a 0", {" .5", "##.##"}, " 0.50"},
                               {"below one without integer positions", {" .25", ".##"}, ".25"},
                               {"carry through every digit", {" 9.996", "##.##"}, "10.00"},
                               {"carry becomes a leading 1", {" .96", "#.#"}, "1.0"},
                               {"carry adds a separator", {" 999999.5", "#########,"}, " 1,000,000"},
                               {"star fill", {" 1234", "**#####"}, "***1234"},
                               {"star fill before the sign", {"-12", "**####"}, "***-12"},
                               {"plus, dollar and separators", {" 1234", "+$$######,"}, "   +$1,234"},
                               {"stars and dollar", {" 12", "**$####"}, "****$12"},
                               {"minus before the dollar", {"-12", "$$###"}, " -$12"},
                               {"plus shown for positive", {" 5", "+##"}, " +5"},
                               {"plus shown for zero", {" 0", "+#"}, "+0"},
                               {"minus with a plus picture", {"-5", "+##"}, " -5"},
                           });
}

// On overflow the number is laid out in full, then % and the last width - 1 characters are kept.
// 2,147,483,647 needs 13 positions and the narrow picture has 12, so the leading 2 and its comma
// give way to the %.
TEST(FormatNumber, OverflowKeepsTheRightEnd) {
  // Fit is judged after rounding and with the sign: 99.5 becomes 100, which leaves "%0" in two
  // positions, and -123 loses its minus in three.
  ExpectRows(FormatNumber, std::vector<Case>{
                               {"too many digits", {" 12345", "###"}, "%45"},
                               {"digits and separators", {" 1234567", "#####,"}, "%4,567"},
                               {"largest 32-bit in the narrow picture", {" 2147483647", "###########,"}, "%147,483,647"},
                               {"the sign does not fit", {"-123", "###"}, "%23"},
                               {"rounding carry overflows", {" 99.5", "##"}, "%0"},
                               {"one-byte picture", {" 5", "+"}, "%"},
                               {"an exponent of a hundred thousand digits", {" 1E+99999", "###########,"}, "%000,000,000"},
                           });
}

// The exponent moves the decimal point before rounding takes place: 1.25E-01 is 0.125 and rounds
// to 0.13, while 4E-03 is 0.004 and rounds to 0.00. D works like E.
TEST(FormatNumber, ExpandsExponents) {
  ExpectRows(FormatNumber, std::vector<Case>{
                               {"positive exponent adds zeros", {" 1.5E+03", "#####"}, " 1500"},
                               {"exponent smaller than the decimals", {" 1.2345E+02", "###.##"}, "123.45"},
                               {"D exponent", {" 1D+06", "#########,"}, " 1,000,000"},
                               {"lower-case d exponent", {" 2d+02", "####"}, " 200"},
                               {"negative exponent", {" 1.5E-03", "#.####"}, "0.0015"},
                               {"negative exponent rounded", {" 1.25E-01", "#.##"}, "0.13"},
                               {"negative exponent rounded away", {" 4E-03", "#.##"}, "0.00"},
                               {"negative number", {"-2.5E+01", "####"}, " -25"},
                               {"three-digit exponent", {" 1E+100", "##"}, "%0"},
                           });
}

TEST(FormatNumber, OddInput) {
  // A digit in the sign position counts as part of the number, or "1234" would print as 234. The
  // rejected pictures mark the limits of the grammar: a leading $ or * must be doubled, a plus may
  // only stand at the start, stars come before the dollar, commas may not touch, and one point is
  // allowed.
  ExpectRows(FormatNumber, std::vector<Case>{
                               {"empty number text is zero", {"", "###"}, "  0"},
                               {"digit in the sign position is kept", {"1234", "#####"}, " 1234"},
                               {"reading stops at a stray byte", {" 12#4", "####"}, "  12"},
                               {"empty picture", {" 1", ""}, ""},
                               {"invalid byte", {" 1", "##x#"}, ""},
                               {"single dollar", {" 1", "$##"}, ""},
                               {"single star", {" 1", "*##"}, ""},
                               {"plus after the start", {" 1", "#+#"}, ""},
                               {"stars after the dollar", {" 1", "$$**#"}, ""},
                               {"comma followed by a comma", {" 1", "##,,#"}, ""},
                               {"two points", {" 1", "#.#.#"}, ""},
                           });
}

// The blank kept for numbers that are not negative lets the result go straight into FormatNumber,
// which expects the sign position first.
TEST(NumberText, GivesTheSignPositionFirst) {
  ExpectRows(NumberText, std::vector<testing::Row<long long, std::string>>{
                             {"zero", 0, " 0"},
                             {"positive", 42, " 42"},
                             {"negative", -5, "-5"},
                         });
}

}  // namespace
}  // namespace dorv::console
