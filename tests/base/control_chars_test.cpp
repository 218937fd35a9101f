// Control characters in device-supplied text: what counts as one, and how names and
// console lines show them.
#include <gtest/gtest.h>

#include "base/text.hpp"

TEST(ControlChars, FoundAndReplacedByUnderscore) {
  struct Case {
    std::string text;
    bool control;
    std::string replaced;
  };
  const Case cases[] = {
      {"hall-ap_core-1.tgz", false, "hall-ap_core-1.tgz"},
      {"ap\x15reload", true, "ap_reload"},
      {"a\b\bb", true, "a__b"},
      {"\x1b[31mred\x1b[0m", true, "_[31mred_[0m"},
      {"tab\there", true, "tab_here"},
      {"del\x7f", true, "del_"},
      {"c1\xc2\x9b" "2J", true, "c1_2J"},         // U+009B, the one-character escape introducer
      {"caf\xc3\xa9 \xc2\xa0x", false, "caf\xc3\xa9 \xc2\xa0x"},  // other UTF-8 stays
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::has_control_char(c.text), c.control);
    EXPECT_EQ(base::replace_control_chars(c.text), c.replaced);
  }
}

TEST(ControlChars, ConsoleTextKeepsLineEndsAndTabs) {
  EXPECT_EQ(base::console_text("one\r\ntwo\tthree\n\x1b]0;title\x07\rfour"), "one\ntwo\tthree\n_]0;title__four");
}
