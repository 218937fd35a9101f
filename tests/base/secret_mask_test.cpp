// Masking of registered secrets in text that is written out.
#include <gtest/gtest.h>

#include "base/secret_mask.hpp"

namespace {

TEST(SecretMask, EveryOccurrenceIsReplacedLongestFirst) {
  base::clear_masked();
  base::add_masked(":pa@ss@", ":****@");
  base::add_masked(":pa@ss@x@", ":****@");  // holds the shorter one
  base::add_masked("", "never");           // ignored
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"copy flash:/a ftp://u@org:pa@ss@10.0.0.1///f", "copy flash:/a ftp://u@org:****@10.0.0.1///f"},
      {"ftp://u:pa@ss@h/1 ftp://u:pa@ss@h/2", "ftp://u:****@h/1 ftp://u:****@h/2"},
      {"ftp://u:pa@ss@x@h", "ftp://u:****@h"},
      {"no secret here: pa@ss", "no secret here: pa@ss"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base::mask_secrets(c.in), c.out) << c.in;
  base::clear_masked();
  EXPECT_EQ(base::mask_secrets("ftp://u:pa@ss@h"), "ftp://u:pa@ss@h");

  // A replacement that holds its secret is not searched again.
  base::add_masked("ab", "[ab]");
  EXPECT_EQ(base::mask_secrets("xabyab"), "x[ab]y[ab]");
  base::clear_masked();
}

}  // namespace
