// Names as the orlex lines show them: any bytes, never a line of their own.
// SPDX-License-Identifier: MIT
#include "orlex/tool_console.h"

#include <gtest/gtest.h>

namespace orlex::tool {
namespace {

TEST(PrintableName, EscapesWhatCouldForgeOrSteerALine) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"take 1.orlex", "take 1.orlex"},
      {"Grüße/音.orlex", "Grüße/音.orlex"},
      {"x\nok.orlex: ok", "x\\nok.orlex: ok"},
      {"a\tb\\c", "a\\tb\\\\c"},
      {"\x1b[2Jclear", "\\x1B[2Jclear"},
      {"del\x7f", "del\\x7F"},
      {"c1\xc2\x9b", "c1\\xC2\\x9B"},              // a C1 control, valid UTF-8
      {"latin1 \xe9t\xe9", "latin1 \\xE9t\\xE9"},  // no UTF-8
      {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
      {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
      {"cut \xe2\x82", "cut \\xE2\\x82"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_name(c.name), c.shown) << c.shown;
}

}  // namespace
}  // namespace orlex::tool
