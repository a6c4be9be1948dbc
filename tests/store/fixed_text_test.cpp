/*
 * Pins down how a fixed-width text field stores what is assigned to it, by checking pairs of
 * assigned value and stored bytes against a five-byte field.
 */
#include "store/fixed_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv::store {
namespace {

TEST(FixedText, AssignmentPadsWithBlanksCutsAtWidthAndKeepsZeroBytes) {
  struct Case {
    std::string value;
    std::string stored;
  };
  // The explicit lengths matter: a plain literal would end at its first zero byte.
  const Case cases[] = {
      {"", "     "},
      {"AB", "AB   "},
      {"ABCDE", "ABCDE"},
      {"ABCDEFG", "ABCDE"},
      {std::string("A\0B", 3), std::string("A\0B  ", 5)},
      {std::string(7, '\0'), std::string(5, '\0')},
  };
  for (const auto& c : cases) {
    FixedText<5> text;
    text = c.value;
    EXPECT_EQ(text.view(), c.stored) << "value of " << c.value.size() << " bytes";
  }
  EXPECT_EQ(FixedText<3>().view(), std::string(3, '\0'));  // a new field is zero bytes, not blanks
}

}  // namespace
}  // namespace dorv::store
