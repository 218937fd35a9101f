// The address test.
#include <gtest/gtest.h>

#include "marrik/ip_address.hpp"

using marrik::is_ip_address;

// Runs is_ip_address over whole IPv4 and IPv6 literals, then over short, out-of-range, MAC-shaped,
// empty and space-ended text it must refuse.
TEST(IpAddress, ValidAddressesOnly) {
  for (const char* ok : {"127.0.0.1", "10.20.30.40", "fe80::1", "::1", "2001:db8::5"}) EXPECT_TRUE(is_ip_address(ok)) << ok;
  for (const char* bad : {"10.1.1", "256.1.1.1", "Floor", "aa:bb:cc:dd:ee:ff", "", "10.0.0.1 "})
    EXPECT_FALSE(is_ip_address(bad)) << bad;
}
