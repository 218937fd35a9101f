// The date reader: the formats devices print, read in any locale, with bad dates
// refused, and whole-day distances rounded down.
#include <gtest/gtest.h>

#include "base/date_parse.hpp"

using namespace base;

TEST(DateParse, DeviceFormatsAnyLocale) {
  EXPECT_EQ(parse_date("Jan 05 12:30:01 2027 GMT", "%b %d %H:%M:%S %Y %Z"), (DateTime{2027, 1, 5, 12, 30, 1}));
  EXPECT_EQ(parse_date("08:00:00 UTC Feb  9 2031", "%H:%M:%S %Z %b %d %Y"), (DateTime{2031, 2, 9, 8, 0, 0}));
  // The zone name is read but shifts nothing: 23:59:59 CET stays 23:59:59.
  EXPECT_EQ(parse_date("dec 31 23:59:59 2026 CET", "%b %d %H:%M:%S %Y %Z"), (DateTime{2026, 12, 31, 23, 59, 59}));
  // In order: an unknown month name, a day February lacks, a two-digit year, text left after the
  // format, hour 24, and no text.
  for (const char* bad : {"Foo 05 12:30:01 2027 GMT", "Feb 30 12:30:01 2027 GMT", "Jan 05 12:30:01 27 GMT",
                          "Jan 05 12:30:01 2027 GMT extra", "Jan 05 24:00:00 2027 GMT", ""})
    EXPECT_THROW(parse_date(bad, "%b %d %H:%M:%S %Y %Z"), DateParseError) << bad;
}

TEST(DateParse, WholeDaysRoundDown) {
  DateTime now{2026, 12, 15, 12, 0, 0};
  EXPECT_EQ(days_between(now, {2026, 12, 16, 11, 59, 59}), 0);
  EXPECT_EQ(days_between(now, {2026, 12, 16, 12, 0, 0}), 1);
  EXPECT_EQ(days_between(now, {2027, 12, 15, 12, 0, 0}), 365);
  // One second back already gives -1, because rounding goes down and not towards zero; exactly one
  // day back gives -1 as well.
  EXPECT_EQ(days_between(now, {2026, 12, 15, 11, 59, 59}), -1);
  EXPECT_EQ(days_between(now, {2026, 12, 14, 12, 0, 0}), -1);
}
