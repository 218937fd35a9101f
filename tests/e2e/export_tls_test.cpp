// Whole runs that export over TLS to a real RabbitMQ node with a TLS listener, its
// certificates made by openssl for the test program: every document arrives (read
// back over the node's plain listener), a client certificate is shown to a node that
// requires one, and each way the handshake can fail (another CA, a host name the
// certificate does not name, no client certificate, a peer that speaks no TLS or
// nothing at all) stops the start-up with one error line before any device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "e2e/export_runs.hpp"
#include "e2e/site.hpp"
#include "support/amqp_broker.hpp"
#include "support/amqp_consumer.hpp"
#include "support/test_certificates.hpp"

using namespace e2e;
using testsupport::AmqpBroker;
using testsupport::BrokerTls;
using testsupport::BrokerUser;
using testsupport::TestCertificates;

namespace {

const BrokerUser kUser{"kelvarro", "export-pass"};

const TestCertificates& certs() {
  static const TestCertificates made;
  return made;
}

BrokerTls tls_listener(std::uint16_t port, bool require_client_cert) {
  return BrokerTls{.port = port,
                   // 127.0.0.2 is a loopback address the broker certificate does not name.
                   .addresses = {"127.0.0.1", "127.0.0.2"},
                   .ca_file = certs().ca(),
                   .cert_file = certs().server_cert(),
                   .key_file = certs().server_key(),
                   .fail_if_no_peer_cert = require_client_cert};
}

// Asks clients for a certificate and takes those that show none.
AmqpBroker& broker() {
  static AmqpBroker node({kUser}, 5672, tls_listener(5671, false));
  return node;
}

// Refuses a client that shows no certificate.
AmqpBroker& strict_broker() {
  static AmqpBroker node({kUser}, 5682, tls_listener(5681, true));
  return node;
}

// The export section for `queue` on host:port with TLS on and the files given.
std::string tls_section(const std::string& host, std::uint16_t port, const std::string& queue,
                        const std::string& files) {
  return "[DataExport]\ndx_enable = yes\ndx_srv_addr = " + host + "\ndx_srv_port = " + std::to_string(port) +
         "\ndx_srv_user = kelvarro\ndx_srv_pasw = export-pass\ndx_queue = " + queue + "\ndx_tls = on\n" + files;
}

std::string ca_line(const fs::path& ca) { return "dx_tls_ca = " + ca.string() + "\n"; }

std::string client_lines() {
  return "dx_tls_cert = " + certs().client_cert().string() + "\ndx_tls_key = " + certs().client_key().string() + "\n";
}

// The run's log file; "" while there is none.
std::string run_log(const Site& site) {
  std::error_code ec;
  fs::directory_iterator logs(site.dir / "logs", ec);
  if (ec || logs == fs::directory_iterator()) return "";
  return read_file(logs->path());
}

// Runs three APs exporting with `section` and expects each document in `queue` of
// `node`, in order, as the run filed it.
void expect_every_document(AmqpBroker& node, const std::string& queue, const std::string& section) {
  Site site;
  site.start(export_fleet(3));
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\n") + kCreds, export_ap_list(3) + section);
  auto r = site.run();
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(3, 3, 0, {})) << r.out;
  const auto got = testsupport::take_messages(node.port(), kUser, queue);
  ASSERT_EQ(got.size(), 3u) << node.log();
  for (int i = 1; i <= 3; ++i) {
    const auto& m = got[std::size_t(i - 1)];
    EXPECT_EQ(m.headers.at(0).second, export_doc_path(site, i));
    EXPECT_EQ(m.body, read_file(site.dir / export_doc_path(site, i)));
  }
  EXPECT_NE(run_log(site).find("Data Export to RabbitMQ channel ready: channel 1 of amqps://kelvarro@localhost:" +
                               std::to_string(node.tls_port()) + ", virtual host /, queue " + queue),
            std::string::npos)
      << run_log(site);
}

}  // namespace

TEST(ExportTls, EveryDocumentArrivesOverTls) {
  expect_every_document(broker(), "over-tls", tls_section("localhost", 5671, "over-tls", ca_line(certs().ca())));
}

TEST(ExportTls, AClientCertificateIsShownToANodeThatRequiresOne) {
  expect_every_document(strict_broker(), "with-client-cert",
                        tls_section("localhost", 5681, "with-client-cert", ca_line(certs().ca()) + client_lines()));
}

TEST(ExportTls, AFailedHandshakeStopsTheStartUpBeforeAnyDevice) {
  const base::UniqueFd silent = silent_listener(5699);
  broker();  // running
  strict_broker();

  struct Case {
    const char* name;
    std::string section;
    std::string error;
  };
  const std::string ca = ca_line(certs().ca());
  const Case cases[] = {
      {"a broker certificate of another CA", tls_section("localhost", 5671, "q", ca_line(certs().other_ca())),
       "ERROR: Data Export to RabbitMQ server localhost:5671 failed: TLS handshake with localhost:5671 failed: "
       "SSL peer cert verification failed\n"},
      {"an address the certificate does not name", tls_section("127.0.0.2", 5671, "q", ca),
       "ERROR: Data Export to RabbitMQ server 127.0.0.2:5671 failed: TLS handshake with 127.0.0.2:5671 failed: "
       "the broker's certificate does not name the address 127.0.0.2 (no IP entry for it among its subject "
       "alternative names)\n"},
      {"no client certificate for a node that requires one", tls_section("localhost", 5681, "q", ca),
       "ERROR: Data Export to RabbitMQ server localhost:5681 failed: TLS handshake with localhost:5681 failed: "
       "the broker ended it at the login: a SSL error occurred\n"},
      {"a port that speaks plain AMQP", tls_section("localhost", 5672, "q", ca),
       "ERROR: Data Export to RabbitMQ server localhost:5672 failed: TLS handshake with localhost:5672 failed: "},
      {"a port that never answers", tls_section("127.0.0.1", 5699, "q", ca),
       "ERROR: Data Export to RabbitMQ server 127.0.0.1:5699 failed: cannot connect to 127.0.0.1:5699 (TCP connection "
       "and TLS handshake): no answer within 10 s\n"},
      {"a CA file that holds no certificate", tls_section("localhost", 5671, "q", "dx_tls_ca = config.ini\n"),
       "ERROR: Data Export to RabbitMQ server localhost:5671 failed: TLS to localhost:5671: cannot load the CA "
       "certificate config.ini: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_export_stops_startup(c.section, c.error);
  }
}
