// The regular-expression wrapper: anchored and unanchored matching, lazy and unset
// groups, bad patterns, and lines long enough to exhaust a recursive matcher.
#include <gtest/gtest.h>

#include "base/regex.hpp"

using namespace base;

TEST(Regex, MatchIsAnchoredAtTheStartOnly) {
  Regex r("(\\S+) uptime is (.*)");
  auto m = r.match("ap-7 uptime is 3 days, 2 hours\r");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[1], "ap-7");
  EXPECT_EQ((*m)[2], "3 days, 2 hours\r");
  EXPECT_FALSE(r.match("  ap-7 uptime is 1 day"));
  EXPECT_TRUE(r.search("  ap-7 uptime is 1 day"));
}

TEST(Regex, LazyGroupsUnsetGroupsAndBadPatterns) {
  Regex r("Version (\\S+?)[\\s,]");
  EXPECT_EQ((*r.search("Software, Version 8.10.2.4, RELEASE"))[1], "8.10.2.4");
  Regex opt("a(b)?c");
  auto m = opt.match("ac");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->has(1));
  EXPECT_EQ((*m)[1], "");
  EXPECT_THROW(Regex("(unclosed"), RegexError);
}

TEST(Regex, LongLinesDoNotExhaustTheStack) {
  Regex r("(\\S+)\\s+(\\d+)\\s+(.+)");
  std::string line = "ap1 2 " + std::string(200000, 'x');
  EXPECT_TRUE(r.match(line));
}
