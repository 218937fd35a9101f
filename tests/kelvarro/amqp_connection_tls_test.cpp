// The broker connection over TLS, against real nodes with TLS listeners and
// certificates made by openssl for the test program.
//
// The certificate must name the broker as the target does: a host name among its DNS
// names, an IPv4 or IPv6 address among its IP addresses, and a mismatch ends the
// handshake with an error that says so.
//
// Every call stays bounded: a broker that stops reading while a message is being
// written ends the publish at the call's limit, as the watchdog shuts the TLS socket's
// descriptor down. There the broker is reached through a relay on loopback that can
// stop passing bytes on, which no broker can be made to do by itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/unique_fd.hpp"
#include "kelvarro/amqp_connection.hpp"
#include "support/amqp_broker.hpp"
#include "support/test_certificates.hpp"

using namespace kelvarro;
using namespace std::chrono_literals;
using testsupport::AmqpBroker;
using testsupport::BrokerTls;
using testsupport::BrokerUser;
using testsupport::TestCertificates;

namespace {

const BrokerUser kUser{"kelvarro", "export-pass"};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Passes the bytes of one connection on 127.0.0.1:<port> to and from 127.0.0.1:<to>
// until frozen; then it reads nothing more from either side, so what the client
// writes piles up in its socket. Gives up after two minutes at the latest.
class Relay {
 public:
  Relay(std::uint16_t port, std::uint16_t to) : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = loopback(port);
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_.get(), 1) != 0)
      throw std::runtime_error("relay cannot listen on port " + std::to_string(port));
    thread_ = std::jthread([this, to] { run(to); });
  }
  ~Relay() { stop_ = true; }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  void freeze() { frozen_ = true; }

 private:
  void run(std::uint16_t to) {
    base::UniqueFd client, server;
    char buf[16384];
    for (int round = 0; round < 2400 && !stop_; ++round) {  // 50 ms each
      if (!client) {
        pollfd p{listener_.get(), POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        client = base::UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        server = base::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in a = loopback(to);
        if (::connect(server.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return;
        continue;
      }
      if (frozen_) {
        std::this_thread::sleep_for(50ms);
        continue;
      }
      pollfd p[2] = {{client.get(), POLLIN, 0}, {server.get(), POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0) return;
        if (::send(p[1 - i].fd, buf, std::size_t(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  base::UniqueFd listener_;
  std::atomic<bool> frozen_{false};
  std::atomic<bool> stop_{false};
  std::jthread thread_;  // last: joined before the descriptors close
};

}  // namespace

TEST(AmqpConnectionTls, ABrokerThatStopsReadingEndsAPublishAtItsLimit) {
  const testsupport::TestCertificates certs;
  AmqpBroker broker({kUser}, 5672,
                    BrokerTls{.port = 5671, .ca_file = certs.ca(), .cert_file = certs.server_cert(),
                              .key_file = certs.server_key()});
  Relay relay(5691, broker.tls_port());
  const AmqpTarget target{.host = "localhost",
                          .port = 5691,
                          .user = kUser.name,
                          .password = kUser.password,
                          .tls = AmqpTls{.ca_file = certs.ca().string()}};
  AmqpConnection conn(target, 30s);
  EXPECT_EQ(conn.describe(), "channel 1 of amqps://kelvarro@localhost:5691, virtual host /");
  conn.declare_queue("stalled", false);
  conn.confirm_select();

  relay.freeze();
  conn.set_call_limit(1s);
  // Far more than the socket buffers of both ends hold.
  const std::string body(64 << 20, 'x');
  const auto started = std::chrono::steady_clock::now();
  try {
    conn.publish("stalled", body, {.headers = {{"filename", "f"}}, .message_id = "m"});
    FAIL() << "the publish went through a relay that passes nothing on";
  } catch (const AmqpError& e) {
    EXPECT_STREQ(e.what(), "publishing: no answer from the broker within 1 s");
  }
  // Ended by the watchdog, not by the relay giving up after two minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 90s);
}

TEST(AmqpConnectionTls, TheBrokersCertificateMustNameTheHostTheWayTheTargetDoes) {
  const TestCertificates certs;
  // Names localhost, 127.0.0.1 and ::1; 127.0.0.2 reaches it too.
  AmqpBroker named({kUser}, 5672,
                   BrokerTls{.port = 5671,
                             .addresses = {"127.0.0.1", "::1", "127.0.0.2"},
                             .ca_file = certs.ca(),
                             .cert_file = certs.server_cert(),
                             .key_file = certs.server_key()});
  // Names only the DNS entry "127.0.0.1".
  AmqpBroker spelled({kUser}, 5682,
                     BrokerTls{.port = 5681,
                               .addresses = {"127.0.0.1", "::1"},
                               .ca_file = certs.ca(),
                               .cert_file = certs.address_as_dns_cert(),
                               .key_file = certs.address_as_dns_key()});

  struct Case {
    const char* name;
    std::string host;
    std::uint16_t port;
    std::filesystem::path ca;
    std::string outcome;  // the connection's description, or the error
  };
  const std::string no_ip_entry = "(no IP entry for it among its subject alternative names)";
  const Case cases[] = {
      {"a host name among the DNS entries", "localhost", 5671, certs.ca(),
       "channel 1 of amqps://kelvarro@localhost:5671, virtual host /"},
      {"an IPv4 address among the IP entries", "127.0.0.1", 5671, certs.ca(),
       "channel 1 of amqps://kelvarro@127.0.0.1:5671, virtual host /"},
      {"an IPv6 address among the IP entries", "::1", 5671, certs.ca(),
       "channel 1 of amqps://kelvarro@[::1]:5671, virtual host /"},
      {"an address the certificate does not hold", "127.0.0.2", 5671, certs.ca(),
       "TLS handshake with 127.0.0.2:5671 failed: the broker's certificate does not name the address 127.0.0.2 " +
           no_ip_entry},
      {"an IPv4 address the certificate holds only as a DNS entry", "127.0.0.1", 5681, certs.ca(),
       "TLS handshake with 127.0.0.1:5681 failed: the broker's certificate does not name the address 127.0.0.1 " +
           no_ip_entry},
      {"an IPv6 address the certificate does not hold", "::1", 5681, certs.ca(),
       "TLS handshake with [::1]:5681 failed: the broker's certificate does not name the address ::1 " + no_ip_entry},
      {"a host name the certificate does not hold", "localhost", 5681, certs.ca(),
       "TLS handshake with localhost:5681 failed: SSL hostname verification failed"},
      {"an address the certificate holds, signed by another CA", "127.0.0.1", 5671, certs.other_ca(),
       "TLS handshake with 127.0.0.1:5671 failed: SSL peer cert verification failed "
       "(self-signed certificate in certificate chain)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AmqpTarget target{.host = c.host,
                            .port = c.port,
                            .user = kUser.name,
                            .password = kUser.password,
                            .tls = AmqpTls{.ca_file = c.ca.string()}};
    std::string outcome;
    try {
      AmqpConnection conn(target, 30s);
      conn.declare_queue("over-tls", false);  // the session serves
      outcome = conn.describe();
    } catch (const AmqpError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}
