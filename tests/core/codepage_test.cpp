#include "core/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace codepage_test {

TEST(Cp1252ToUtf8, ConvertsEveryRangeOfTheCodePage) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"ABC.TXT", "ABC.TXT"},
      {"\xC9T\xC9", "\xC3\x89T\xC3\x89"},          // É, the upper half maps onto Latin-1
      {"\x80", "\xE2\x82\xAC"},                    // euro sign
      {"\x9F", "\xC5\xB8"},                        // Y with diaeresis
      {"\x81", "\xC2\x81"},                        // a hole of the code page keeps its value
      {"\xFF", "\xC3\xBF"},
      {std::string("A\0B", 3), std::string("A\0B", 3)},  // zero bytes survive for the name cleaner
  };
  for (const Case& c : cases) EXPECT_EQ(Cp1252ToUtf8(c.in), c.out) << c.in;
}

}  // namespace codepage_test
