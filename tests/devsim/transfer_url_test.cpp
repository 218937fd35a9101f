// How a simulated AP reads a transfer destination: the login ends at the last "@" and
// splits at its first ":", the host may be bracketed IPv6 with a port, the path is
// kept as sent (the poller's "///" included), and replies never show the password.
#include "tools/devsim/transfer_url.hpp"

#include <gtest/gtest.h>

namespace devsim {
namespace {

TEST(TransferUrl, PartsAsAnApReadsThem) {
  struct Case {
    std::string url;
    std::optional<std::string> user, password;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path, file, client, shown;
  };
  const std::vector<Case> cases{
      {"tftp://1.2.3.4///20261215_1010-ap-1_event.r0", {}, {}, "1.2.3.4", {}, "///20261215_1010-ap-1_event.r0",
       "20261215_1010-ap-1_event.r0", "tftp://1.2.3.4///20261215_1010-ap-1_event.r0",
       "tftp://1.2.3.4///20261215_1010-ap-1_event.r0"},
      {"ftp://anonymous@kelvarro@127.0.0.1///x.log", "anonymous@kelvarro", {}, "127.0.0.1", {}, "///x.log", "x.log",
       "ftp://127.0.0.1///x.log", "ftp://anonymous@kelvarro@127.0.0.1///x.log"},
      {"ftp://up:pa:ss@w@127.0.0.1/a/b c", "up", "pa:ss@w", "127.0.0.1", {}, "/a/b c", "b c",
       "ftp://127.0.0.1/a/b%20c", "ftp://up@127.0.0.1/a/b c"},
      {"ftp://u:@[::1]:2121/f", "u", "", "[::1]", 2121, "/f", "f", "ftp://[::1]:2121/f", "ftp://u@[::1]:2121/f"},
      {"tftp://127.0.0.1:6969/cores/", {}, {}, "127.0.0.1", 6969, "/cores/", "", "tftp://127.0.0.1:6969/cores/",
       "tftp://127.0.0.1:6969/cores/"},
      {"tftp://host", {}, {}, "host", {}, "", "", "tftp://host", "tftp://host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = parse_transfer_url(c.url);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->user, c.user);
    EXPECT_EQ(u->password, c.password);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->file_name(), c.file);
    EXPECT_EQ(u->client_url(), c.client);
    EXPECT_EQ(u->shown(), c.shown);
  }
  for (const char* bad : {"http://1.2.3.4/x", "tftp:///x", "ftp://u@/x", "tftp://1.2.3.4:0/x", "tftp://1.2.3.4:70000/x",
                          "tftp://[::1/x", "tftp://1.2.3.4:/x", "ram:x"})
    EXPECT_FALSE(parse_transfer_url(bad)) << bad;
}

TEST(TransferUrl, OnlyLoopbackServers) {
  for (const char* host : {"127.0.0.1", "127.60.1.2", "[::1]", "localhost"}) EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"192.0.2.1", "10.9.8.7", "[2001:db8::1]", "::1", "example.org", "128.0.0.1"})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace devsim
