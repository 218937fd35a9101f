// A real RabbitMQ node for the tests of the AMQP exporter, run as a child process with
// all of its state (Erlang cookie, message store, logs, configuration) in a fresh
// temporary folder. The users are defined at boot from a definitions file, each with
// the rights on vhost "/" it is given (every right unless told), so no rabbitmqctl is
// needed. Queues whose names begin with
// "full-" hold at most one message and refuse (nack) every publish beyond it.
//
// The node needs an Erlang port mapper (epmd). The broker starts its own epmd as a
// plain child first: an Erlang VM that finds none would start one as a daemon, which
// would outlive the test. Both processes are ended by their PIDs. A broker constructed
// on the main thread also has both receive SIGTERM should the test program die without
// running the destructor; one constructed on another thread may be built there and
// kept after that thread ends, but then relies on the destructor alone.
//
// Works for root and for a plain user: the test programs run in a network namespace of
// their own (test_main.cpp), so the standard ports are free, and nothing here switches
// users. Ports: AMQP on `port`, epmd on port - 1303 (4369 for 5672), Erlang
// distribution on port + 20000 (25672 for 5672), so brokers on different AMQP ports
// can run side by side.
//
// A node may also serve AMQP over TLS on a port of its own (BrokerTls), beside the
// plain listener, which stays for the tests' own client. It then asks every client
// for a certificate signed by the given CA (verify_peer), and refuses one that shows
// none only when told to.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace testsupport {

struct BrokerUser {
  std::string name;
  std::string password;
  // The patterns of the names it may configure, write to and read from.
  std::string configure = ".*";
  std::string write = ".*";
  std::string read = ".*";
  // A topic permission on one topic exchange: the routing keys it may publish with
  // (write) and bind a queue with (read). None when `topic_exchange` is empty.
  std::string topic_exchange = "";
  std::string topic_write = "";
  std::string topic_read = "";
};

// The TLS listener of a node: PEM files of the CA that signed the client certificates
// it accepts, and of the node's own certificate and key.
struct BrokerTls {
  std::uint16_t port = 5671;
  // The port on each of these loopback addresses (IPv4 or IPv6).
  std::vector<std::string> addresses{"127.0.0.1"};
  std::filesystem::path ca_file, cert_file, key_file;
  bool fail_if_no_peer_cert = false;  // refuse a client that shows no certificate
};

// A RabbitMQ node on 127.0.0.1:<port>; see the top of this file.
class AmqpBroker {
 public:
  // Starts epmd and the node, and returns once the node accepts a login as the first
  // user (or, with no users, a TCP connection). Throws std::runtime_error with the
  // node's log when it does not come up within five minutes.
  explicit AmqpBroker(std::vector<BrokerUser> users, std::uint16_t port = 5672);
  // The same with a TLS listener as well; returns once that accepts connections on
  // each of its addresses too.
  AmqpBroker(std::vector<BrokerUser> users, std::uint16_t port, BrokerTls tls);
  // So that AmqpBroker broker({{"user", "password"}}) means one user, not a copy of a
  // broker made from two iterators.
  explicit AmqpBroker(std::initializer_list<BrokerUser> users, std::uint16_t port = 5672)
      : AmqpBroker(std::vector<BrokerUser>(users), port) {}
  ~AmqpBroker();
  AmqpBroker(const AmqpBroker&) = delete;
  AmqpBroker& operator=(const AmqpBroker&) = delete;

  // Stops the node cleanly (SIGTERM, then SIGKILL after 30 s); keeps its data folder
  // and epmd, so start() brings back the durable queues.
  void stop();
  // Starts the node again on the same port and data; returns once it serves.
  void start();
  bool running() const;
  std::uint16_t port() const { return port_; }
  // The TLS port; throws std::logic_error for a node without TLS.
  std::uint16_t tls_port() const;
  // What the node wrote to its standard output and error so far, over every start.
  std::string log() const;
  // Runs rabbitmqctl with `args` against the running node (e.g. to set a resource
  // alarm) and returns its output; throws std::runtime_error with that output when it
  // fails or has not ended within five minutes. One call at a time.
  std::string ctl(const std::vector<std::string>& args);

 private:
  AmqpBroker(std::vector<BrokerUser> users, std::uint16_t port, std::optional<BrokerTls> tls);
  void start_epmd();
  void wait_until_serving();
  // The environment the node and rabbitmqctl share: same cookie, epmd and data.
  std::vector<std::string> environment() const;

  TempDir dir_;  // first, so it is removed after both processes have ended
  std::vector<BrokerUser> users_;
  std::uint16_t port_;
  std::optional<BrokerTls> tls_;
  std::uint16_t epmd_port_;
  std::string node_name_;
  pid_t epmd_pid_ = -1;
  pid_t node_pid_ = -1;
};

}  // namespace testsupport
