// The broker connection as a work-queue consumer, against a real RabbitMQ node (one for
// the whole program, each test on queues of its own): a quorum queue's delivery limit
// dead-letters a message with its headers, the prefetch count bounds what is handed out
// unacknowledged, a consumer that goes away gives its deliveries back, confirms and
// deliveries on one connection interleave without loss, properties, headers and a
// large body arrive as sent, and a broker that cancels the consumer or closes the
// channel or connection ends the wait with an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvarro/amqp_connection.hpp"
#include "support/amqp_broker.hpp"
#include "support/amqp_consumer.hpp"

using kelvarro::AmqpConnection;
using kelvarro::AmqpError;
using kelvarro::AmqpHeaders;
using testsupport::AmqpBroker;
using testsupport::BrokerUser;
using namespace std::chrono_literals;

namespace {

const BrokerUser kUser{"worker", "work-pass"};
// Far beyond what the broker needs on a loaded machine; reached only when a test fails.
constexpr auto kEventLimit = 60s;
constexpr int kMaxEvents = 100000;

AmqpBroker& broker() {
  static AmqpBroker node({kUser});
  return node;
}

std::unique_ptr<AmqpConnection> connect() {
  return std::make_unique<AmqpConnection>(
      kelvarro::AmqpTarget{.host = "127.0.0.1", .port = broker().port(), .user = kUser.name, .password = kUser.password},
      // Each call bounded, generously: a loaded machine answers slowly.
      std::chrono::milliseconds(60s));
}

AmqpConnection::QueueOptions quorum(kelvarro::AmqpArguments more = {}) {
  AmqpConnection::QueueOptions options{.durable = true};
  options.arguments = {{"x-queue-type", "quorum"}};
  options.arguments.insert(options.arguments.end(), more.begin(), more.end());
  return options;
}

// The next delivery, passing over other events; nothing once kEventLimit has passed.
std::optional<AmqpConnection::Delivery> next_delivery(AmqpConnection& c) {
  const auto deadline = std::chrono::steady_clock::now() + kEventLimit;
  for (int n = 0; n < kMaxEvents && std::chrono::steady_clock::now() < deadline; ++n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (auto event = c.wait_event(left); event && event->kind == AmqpConnection::Event::Kind::delivery)
      return std::move(event->delivery);
  }
  return std::nullopt;
}

// What `f` threw as AmqpError, or "" when it threw none.
template <typename F>
std::string amqp_error_of(F f) {
  try {
    f();
  } catch (const AmqpError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(AmqpWorkQueue, QuorumQueueDeadLettersAMessageRefusedPastItsDeliveryLimit) {
  auto c = connect();
  c->declare_exchange("dead-letters", "direct", /*durable=*/true);
  c->declare_queue("jobs-dead", AmqpConnection::QueueOptions{.durable = true});
  c->bind_queue("jobs-dead", "dead-letters", "jobs.dead");
  c->declare_queue("jobs", quorum({{"x-delivery-limit", 3},
                                   {"x-dead-letter-exchange", "dead-letters"},
                                   {"x-dead-letter-routing-key", "jobs.dead"}}));
  // The same declaration again is accepted; one with another limit is not.
  EXPECT_NO_THROW(c->declare_queue("jobs", quorum({{"x-delivery-limit", 3},
                                                   {"x-dead-letter-exchange", "dead-letters"},
                                                   {"x-dead-letter-routing-key", "jobs.dead"}})));
  const AmqpHeaders headers{{"device", "wlc-north-1"}, {"stage", "inventory"}};
  c->publish("jobs", "poll wlc-north-1", {.headers = headers, .message_id = "job-1", .persistent = true});
  // Both queues consumed on one channel: the dead-lettered message shows up as a
  // delivery, so the test needs no time-out to see that the refusals are over.
  const std::string jobs_tag = c->consume("jobs");
  const std::string dead_tag = c->consume("jobs-dead");
  ASSERT_NE(jobs_tag, dead_tag);

  std::vector<std::optional<std::int64_t>> counts;
  std::optional<AmqpConnection::Delivery> dead;
  for (int round = 0; round < 10 && !dead; ++round) {
    auto d = next_delivery(*c);
    ASSERT_TRUE(d) << "no delivery after " << counts.size() << " refusals\n" << broker().log();
    if (d->consumer_tag == dead_tag) {
      dead = std::move(d);
      break;
    }
    EXPECT_EQ(d->body, "poll wlc-north-1");
    EXPECT_EQ(d->redelivered, !counts.empty());
    counts.push_back(d->delivery_count);
    c->nack(d->delivery_tag, /*requeue=*/true);
  }
  ASSERT_TRUE(dead);
  // Handed out four times: the first and three redeliveries, each refused; the fourth
  // refusal passes the limit of 3.
  EXPECT_EQ(counts, (std::vector<std::optional<std::int64_t>>{std::nullopt, 1, 2, 3}));
  EXPECT_EQ(dead->body, "poll wlc-north-1");
  EXPECT_EQ(dead->exchange, "dead-letters");
  EXPECT_EQ(dead->routing_key, "jobs.dead");
  EXPECT_EQ(dead->message_id, "job-1");
  EXPECT_TRUE(dead->persistent);
  for (const auto& h : headers) EXPECT_NE(std::find(dead->headers.begin(), dead->headers.end(), h), dead->headers.end());
  c->ack(dead->delivery_tag);
  c.reset();  // closing waits for the broker, so the ack has been handled
  EXPECT_EQ(testsupport::queued_messages(broker().port(), kUser, "jobs"), 0);
  EXPECT_EQ(testsupport::queued_messages(broker().port(), kUser, "jobs-dead"), 0);
}

TEST(AmqpWorkQueue, PrefetchCountBoundsUnacknowledgedDeliveries) {
  auto c = connect();
  c->declare_queue("prefetched", quorum());
  for (int i = 1; i <= 5; ++i) testsupport::publish_plain(broker().port(), kUser, "prefetched", std::to_string(i));
  c->qos(2);
  c->consume("prefetched");

  std::vector<AmqpConnection::Delivery> held;
  for (int i = 0; i < 2; ++i) {
    auto d = next_delivery(*c);
    ASSERT_TRUE(d);
    held.push_back(std::move(*d));
  }
  // The broker keeps the other three ready rather than handing them out.
  EXPECT_EQ(testsupport::queued_messages(broker().port(), kUser, "prefetched"), 3);
  while (auto event = c->wait_event(0ms)) EXPECT_NE(event->kind, AmqpConnection::Event::Kind::delivery);

  // Each ack makes room for one more, in queue order.
  std::vector<std::string> bodies{held[0].body, held[1].body};
  c->ack(held[0].delivery_tag);
  auto third = next_delivery(*c);
  ASSERT_TRUE(third);
  bodies.push_back(third->body);
  EXPECT_EQ(testsupport::queued_messages(broker().port(), kUser, "prefetched"), 2);
  c->ack(held[1].delivery_tag);
  c->ack(third->delivery_tag);
  for (int i = 0; i < 2; ++i) {
    auto d = next_delivery(*c);
    ASSERT_TRUE(d);
    bodies.push_back(d->body);
    c->ack(d->delivery_tag);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST(AmqpWorkQueue, DeliveriesOfAConsumerThatLeavesWithoutAckingGoToTheNext) {
  auto first = connect();
  first->declare_queue("handed-back", quorum());
  for (const char* body : {"a", "b", "c"}) testsupport::publish_plain(broker().port(), kUser, "handed-back", body);
  first->qos(10);
  first->consume("handed-back");
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    auto d = next_delivery(*first);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->redelivered);
    seen.insert(d->body);
  }
  first.reset();

  auto second = connect();
  second->consume("handed-back");
  std::set<std::string> again;
  for (int i = 0; i < 3; ++i) {
    auto d = next_delivery(*second);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->redelivered) << d->body;
    again.insert(d->body);
    second->ack(d->delivery_tag);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(again, seen);
}

TEST(AmqpWorkQueue, ConfirmsAndDeliveriesOnOneConnectionAreAllReported) {
  constexpr int kMessages = 500;
  auto c = connect();
  c->declare_queue("echo", quorum());
  c->confirm_select();
  c->qos(50);
  c->consume("echo");

  std::vector<std::string> bodies;
  std::set<std::uint64_t> confirmed;
  std::uint64_t confirmed_up_to = 0;  // every tag up to here, from "multiple" confirms
  auto handle = [&](const AmqpConnection::Event& event) {
    if (event.kind == AmqpConnection::Event::Kind::delivery) {
      bodies.push_back(event.delivery.body);
      c->ack(event.delivery.delivery_tag);
    } else if (event.kind == AmqpConnection::Event::Kind::confirm) {
      EXPECT_TRUE(event.confirm.ack);
      if (event.confirm.multiple)
        confirmed_up_to = std::max(confirmed_up_to, event.confirm.tag);
      else
        confirmed.insert(event.confirm.tag);
    }
  };
  auto all_confirmed = [&] {
    return confirmed_up_to >= kMessages ||
           (std::uint64_t(kMessages) - confirmed_up_to) ==
               std::uint64_t(std::count_if(confirmed.begin(), confirmed.end(),
                                           [&](std::uint64_t t) { return t > confirmed_up_to; }));
  };
  // Publishing and taking in what came meanwhile by turns, so that deliveries and
  // confirms arrive mixed, also while a publish is under way.
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(c->publish("echo", "job " + std::to_string(i), {.message_id = std::to_string(i)}), std::uint64_t(i + 1));
    while (auto event = c->wait_event(0ms)) handle(*event);
  }
  const auto deadline = std::chrono::steady_clock::now() + kEventLimit;
  for (int n = 0; n < kMaxEvents && (bodies.size() < kMessages || !all_confirmed()) &&
                  std::chrono::steady_clock::now() < deadline;
       ++n)
    if (auto event = c->wait_event(1s)) handle(*event);

  ASSERT_EQ(bodies.size(), std::size_t(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(bodies[i], "job " + std::to_string(i));
  EXPECT_TRUE(all_confirmed()) << "confirmed up to " << confirmed_up_to << " and " << confirmed.size() << " single";
}

TEST(AmqpWorkQueue, PropertiesHeadersAndBodiesArriveAsSent) {
  auto c = connect();
  c->declare_exchange("work", "topic", /*durable=*/false);
  c->declare_queue("results", AmqpConnection::QueueOptions{.durable = false, .exclusive = true, .auto_delete = true});
  c->bind_queue("results", "work", "result.#");
  c->confirm_select();
  c->consume("results");

  std::string large(1 << 20, '\0');  // 1 MiB, eight and more frames
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = char(i * 131 % 251);
  const struct {
    const char* name;
    std::string routing_key;
    std::string body;
    AmqpConnection::Message message;
  } cases[] = {
      {"every property",
       "result.wlc.north",
       "{\"aps\": 12}",
       {.headers = {{"device", "wlc-north-1"}, {"empty", ""}, {"run", "2024-03-01 10:00"}},
        .message_id = "run-7/wlc-north-1",
        .correlation_id = "job-42",
        .reply_to = "replies.worker-3",
        .content_type = "application/json",
        .persistent = true}},
      {"no properties, empty body", "result.none", "", {}},
      {"1 MiB body", "result.large", large, {.headers = {{"filename", "././data/ovn_big.log"}}}},
  };
  for (const auto& t : cases) c->publish("work", t.routing_key, t.body, t.message);
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    auto d = next_delivery(*c);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->exchange, "work");
    EXPECT_EQ(d->routing_key, t.routing_key);
    EXPECT_EQ(d->body.size(), t.body.size());
    EXPECT_TRUE(d->body == t.body);  // not printed: a mismatch of 1 MiB would drown the log
    EXPECT_EQ(d->headers, t.message.headers);
    EXPECT_EQ(d->message_id, t.message.message_id);
    EXPECT_EQ(d->correlation_id, t.message.correlation_id);
    EXPECT_EQ(d->reply_to, t.message.reply_to);
    EXPECT_EQ(d->content_type, t.message.content_type);
    EXPECT_EQ(d->persistent, t.message.persistent);
    EXPECT_FALSE(d->redelivered);
    EXPECT_FALSE(d->delivery_count);
    c->ack(d->delivery_tag);
  }
  // A property too long for the wire is refused before anything is sent.
  EXPECT_NE(amqp_error_of([&] { c->publish("work", "result.x", "", {.correlation_id = std::string(256, 'c')}); })
                .find("correlation id is 256 bytes"),
            std::string::npos);
}

TEST(AmqpWorkQueue, BrokerEndingTheConsumerIsAnErrorNotAHang) {
  {
    SCOPED_TRACE("the consumed queue deleted");
    auto c = connect();
    c->declare_queue("doomed", quorum());
    const std::string tag = c->consume("doomed");
    broker().ctl({"delete_queue", "doomed"});
    const std::string error = amqp_error_of([&] { c->wait_event(kEventLimit); });
    EXPECT_NE(error.find("cancelled the consumer " + tag), std::string::npos) << error;
  }
  {
    SCOPED_TRACE("the channel closed for an unknown delivery tag");
    auto c = connect();
    c->ack(999);
    const std::string error = amqp_error_of([&] { c->wait_event(kEventLimit); });
    EXPECT_NE(error.find("the broker closed the channel (406 PRECONDITION_FAILED"), std::string::npos) << error;
    // Every later call fails at once with the same reason.
    const std::string later = amqp_error_of([&] { c->publish("anywhere", "x", {}); });
    EXPECT_NE(later.find("publishing: the broker closed the channel (406"), std::string::npos) << later;
  }
  {
    SCOPED_TRACE("the connection closed by the broker");
    auto c = connect();
    c->declare_queue("forced", quorum());
    c->consume("forced");
    broker().ctl({"close_all_connections", "maintenance"});
    const std::string error = amqp_error_of([&] { c->wait_event(kEventLimit); });
    EXPECT_NE(error.find("the broker closed the connection (320 CONNECTION_FORCED - maintenance"), std::string::npos)
        << error;
    EXPECT_NE(amqp_error_of([&] { c->ack(1); }).find("the broker closed the connection"), std::string::npos);
  }
}
