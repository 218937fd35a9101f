// The RabbitMQ node and the AMQP client that the exporter's whole-run tests rely on:
// messages come back in order and intact with their headers, bad logins and missing
// queues are errors that say why, and a node stopped and started again refuses
// connections in between and keeps its durable queues, also when it was booted on a
// thread that has since ended.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/amqp_broker.hpp"
#include "support/amqp_consumer.hpp"

using namespace testsupport;

namespace {

const BrokerUser kUser{"poller", "s3cret \"quoted\""};
const BrokerUser kOther{"reader", "other"};

// The text of the std::runtime_error `f` throws, or "" when it throws none.
template <typename F>
std::string error_of(F f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(AmqpBroker, ReturnsMessagesInOrderAndRefusesWhatItShould) {
  AmqpBroker broker({kUser, kOther});
  ASSERT_TRUE(broker.running());
  const auto port = broker.port();
  EXPECT_EQ(port, 5672);

  declare_queue(port, kUser, "reports");
  publish_plain(port, kUser, "reports", "first");
  publish_plain(port, kOther, "reports", std::string("second\0with a zero byte", 23));
  publish_with_headers(port, kUser, "reports", "", {{"site", "north"}, {"empty", ""}, {"device", "wlc-a"}});
  EXPECT_EQ(queued_messages(port, kUser, "reports"), 3);

  const auto messages = take_messages(port, kOther, "reports");
  ASSERT_EQ(messages.size(), 3u) << broker.log();
  EXPECT_EQ(messages[0].body, "first");
  EXPECT_EQ(messages[1].body, std::string("second\0with a zero byte", 23));
  EXPECT_EQ(messages[2].body, "");
  for (const auto& m : messages) {
    EXPECT_EQ(m.exchange, "");
    EXPECT_EQ(m.routing_key, "reports");
  }
  for (int i : {0, 1}) {
    EXPECT_EQ(messages[i].property_flags, 0u);
    EXPECT_TRUE(messages[i].headers.empty());
    EXPECT_TRUE(messages[i].header_kinds.empty());
  }
  EXPECT_EQ(messages[2].property_flags, 1u << 13);  // the headers flag alone
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(messages[2].headers, (Headers{{"site", "north"}, {"empty", ""}, {"device", "wlc-a"}}));
  EXPECT_EQ(messages[2].header_kinds, (std::vector<std::string>{"S", "S", "S"}));
  // Taken means acknowledged: nothing is left or redelivered.
  EXPECT_EQ(queued_messages(port, kUser, "reports"), 0);
  EXPECT_TRUE(take_messages(port, kUser, "reports").empty());

  EXPECT_EQ(queued_messages(port, kUser, "no-such-queue"), -1);
  EXPECT_NE(error_of([&] { publish_plain(port, kUser, "no-such-queue", "x"); }).find("NO_ROUTE"), std::string::npos);
  EXPECT_NE(error_of([&] { take_messages(port, kUser, "no-such-queue"); }).find("NOT_FOUND"), std::string::npos);

  for (const BrokerUser& bad : {BrokerUser{kUser.name, "wrong"}, BrokerUser{"nobody", kUser.password}}) {
    const std::string error = error_of([&] { take_messages(port, bad, "reports"); });
    EXPECT_NE(error.find("log in as " + bad.name), std::string::npos) << error;
    EXPECT_NE(error.find("ACCESS_REFUSED"), std::string::npos) << error;
  }
  // A refused login leaves the node serving the others.
  EXPECT_NO_THROW(check_login(port, kUser));
}

TEST(AmqpBroker, StopRefusesConnectionsAndStartKeepsDurableQueues) {
  // Booted on a thread that ends at once, as a test booting it beside a lab would: the
  // node must outlive that thread.
  std::unique_ptr<AmqpBroker> booted;
  std::string boot_error;
  std::thread([&] {
    boot_error = error_of([&] { booted = std::make_unique<AmqpBroker>(std::vector<BrokerUser>{kUser}, 5673); });
  }).join();
  ASSERT_TRUE(booted) << boot_error;
  AmqpBroker& broker = *booted;
  declare_queue(broker.port(), kUser, "kept");
  declare_queue(broker.port(), kUser, "dropped", /*durable=*/false);
  publish_plain(broker.port(), kUser, "kept", "before the stop");

  broker.stop();
  EXPECT_FALSE(broker.running());
  EXPECT_NE(error_of([&] { check_login(broker.port(), kUser); }).find("connect to 127.0.0.1:5673"), std::string::npos);
  broker.stop();  // a second stop is harmless

  broker.start();
  ASSERT_TRUE(broker.running());
  // Queue declarations survive as RabbitMQ keeps them; a message without delivery mode
  // 2 is not persistent, so it does not.
  EXPECT_EQ(queued_messages(broker.port(), kUser, "kept"), 0) << broker.log();
  EXPECT_EQ(queued_messages(broker.port(), kUser, "dropped"), -1);
  publish_plain(broker.port(), kUser, "kept", "after the start");
  const auto messages = take_messages(broker.port(), kUser, "kept");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].body, "after the start");
  EXPECT_NE(broker.log().find("started"), std::string::npos);
}
