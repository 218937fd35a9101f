// The regular-expression wrapper and the date reader.
#include <gtest/gtest.h>

#include "base/date_parse.hpp"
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

TEST(DateParse, DeviceFormatsAnyLocale) {
  EXPECT_EQ(parse_date("Jan 05 12:30:01 2027 GMT", "%b %d %H:%M:%S %Y %Z"), (DateTime{2027, 1, 5, 12, 30, 1}));
  EXPECT_EQ(parse_date("08:00:00 UTC Feb  9 2031", "%H:%M:%S %Z %b %d %Y"), (DateTime{2031, 2, 9, 8, 0, 0}));
  EXPECT_EQ(parse_date("dec 31 23:59:59 2026 CET", "%b %d %H:%M:%S %Y %Z"), (DateTime{2026, 12, 31, 23, 59, 59}));
  for (const char* bad : {"Foo 05 12:30:01 2027 GMT", "Feb 30 12:30:01 2027 GMT", "Jan 05 12:30:01 27 GMT",
                          "Jan 05 12:30:01 2027 GMT extra", "Jan 05 24:00:00 2027 GMT", ""})
    EXPECT_THROW(parse_date(bad, "%b %d %H:%M:%S %Y %Z"), DateParseError) << bad;
}

TEST(DateParse, WholeDaysRoundDown) {
  DateTime now{2026, 12, 15, 12, 0, 0};
  EXPECT_EQ(days_between(now, {2026, 12, 16, 11, 59, 59}), 0);
  EXPECT_EQ(days_between(now, {2026, 12, 16, 12, 0, 0}), 1);
  EXPECT_EQ(days_between(now, {2027, 12, 15, 12, 0, 0}), 365);
  EXPECT_EQ(days_between(now, {2026, 12, 15, 11, 59, 59}), -1);
  EXPECT_EQ(days_between(now, {2026, 12, 14, 12, 0, 0}), -1);
}
