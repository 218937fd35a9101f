// Default-route address lookup against small routing-table files and this host's
// real interfaces (the loopback interface always carries 127.0.0.1).
#include "kelvarro/local_address.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

using ::testing::HasSubstr;

std::string table(const std::string& name) {
  return (testsupport::test_data_dir() / "route_tables" / name).string();
}

struct Case {
  const char* fixture;
  const char* address;          // expected address, or nullptr
  const char* error_substring;  // expected part of the error when there is no address
};

class LocalAddress : public ::testing::TestWithParam<Case> {};

TEST_P(LocalAddress, FindsTheDefaultRouteInterfaceAddressOrSaysWhy) {
  const Case& c = GetParam();
  const auto result = kelvarro::find_local_address(table(c.fixture));
  if (c.address) {
    ASSERT_TRUE(result.address.has_value()) << result.error;
    EXPECT_EQ(*result.address, c.address);
  } else {
    EXPECT_FALSE(result.address.has_value()) << *result.address;
    EXPECT_THAT(result.error, HasSubstr(c.error_substring));
  }
}

INSTANTIATE_TEST_SUITE_P(
    RouteTables, LocalAddress,
    ::testing::Values(Case{"default_on_lo.txt", "127.0.0.1", nullptr},
                      // The kernel routes by the lowest metric, not by table order.
                      Case{"lowest_metric_wins.txt", "127.0.0.1", nullptr},
                      // A route to 127.0.0.0/8 or 192.0.2.0/24 is not a default route.
                      Case{"no_default.txt", nullptr, "no default IPv4 route"},
                      // A default route that is not up carries no traffic.
                      Case{"default_down.txt", nullptr, "no default IPv4 route"},
                      Case{"default_without_ipv4.txt", nullptr, "nosuchif0"},
                      Case{"missing.txt", nullptr, "missing.txt: No such file or directory"}));

TEST(LocalAddressErrors, TableWithoutTheNeededColumnsIsReported) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "route", "Name\tTarget\nlo\t00000000\n");
  const auto result = kelvarro::find_local_address((dir / "route").string());
  EXPECT_FALSE(result.address.has_value());
  EXPECT_THAT(result.error, HasSubstr("column"));
}

// Test programs run in a private network whose default route goes over loopback, so a
// run's "self" is the address where the lab and the tests' own servers listen.
TEST(LocalAddressInTheTestNetwork, SelfIsLoopback) {
  const auto result = kelvarro::find_local_address();
  ASSERT_TRUE(result.address.has_value()) << result.error;
  EXPECT_EQ(*result.address, "127.0.0.1");
}

}  // namespace
