// The main of every test program. Before anything else, while the process is still
// single-threaded, it moves into a private network namespace (see private_network.hpp),
// so the same tests run alike under ctest and by hand, as root and as a plain user, and
// the lab never meets the host's own listeners. A program that cannot get one fails
// at once rather than skipping the tests that need it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "support/private_network.hpp"

int main(int argc, char** argv) {
  try {
    testsupport::enter_private_network();
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "test", e.what());
    return 1;
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
