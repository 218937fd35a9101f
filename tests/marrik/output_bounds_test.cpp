// What a device's output can cost the poller: the completion test looks at each byte of
// a reply once, also when the reply is nothing but white space, and a reply that passes
// the output limit fails its command in every command form, keeping what arrived up to
// the limit, and every session kind holds its replies to the limit of its policy.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "marrik/ap_session.hpp"
#include "marrik/channel.hpp"
#include "marrik/cli_exchange.hpp"
#include "marrik/device_kind.hpp"
#include "marrik/output_limit.hpp"
#include "marrik/reply_text.hpp"
#include "marrik/session_error.hpp"
#include "marrik/wlc_session.hpp"
#include "support/fake_transport.hpp"

namespace {

using namespace std::chrono_literals;
using marrik::Channel;
using marrik::ReplyText;
using testsupport::FakeTransport;

TEST(ReplyText, CompletionLooksAtEachByteOnce) {
  // Blank lines by the megabyte, as a device may send them before its prompt: the
  // end is looked for in each chunk alone, never again in what came before.
  ReplyText reply;
  const std::string blanks(1024, '\n');
  std::size_t appended = 0;
  for (int i = 0; i < 8192; ++i) {
    reply.append(i % 2 ? blanks : std::string(512, ' ') + std::string(512, '\r'));
    appended += 1024;
    ASSERT_FALSE(reply.complete("#"));
  }
  EXPECT_EQ(reply.examined(), appended);
  EXPECT_TRUE(reply.complete(""));
  reply.append("ap1#");
  EXPECT_TRUE(reply.complete("ap1#"));
  reply.append(" \t\r\n");
  EXPECT_TRUE(reply.complete("ap1#"));
  EXPECT_EQ(reply.size(), appended + 8);
  EXPECT_LE(reply.examined(), appended + 8);
}

TEST(ReplyText, CompletionAsTheWholeTextWithoutTrailingWhiteSpace) {
  struct Case {
    std::vector<std::string> chunks;
    std::size_t drop_front;
    std::string until;
    bool complete;
  };
  const Case cases[] = {
      {{"out\r\nap1", "#  ", "\r\n"}, 0, "ap1#", true},
      {{"ap1#", "\r\nmore"}, 0, "ap1#", false},
      {{"  \r\n", "\t"}, 0, "#", false},
      {{"a", "p1#", "   "}, 0, "ap1#", true},
      {{"##", "\v\f"}, 0, "#", true},
      {{"x#", "     "}, 1, "#", true},   // the end moves with the text dropped before it
      {{"x#", "     "}, 2, "#", false},  // nothing but white space is left
      {{"abc", ""}, 0, "", true},
      {{"prompt: ", ""}, 0, "prompt: ", false},  // an ending that ends in a blank is never found
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.chunks) + " until '" + c.until + "'");
    ReplyText reply;
    for (const auto& chunk : c.chunks) reply.append(chunk);
    reply.drop_front(c.drop_front);
    std::string text;
    for (const auto& chunk : c.chunks) text += chunk;
    EXPECT_EQ(reply.complete(c.until), c.complete);
    EXPECT_EQ(reply.complete(c.until), marrik::complete(text.substr(c.drop_front), c.until));
  }
}

TEST(ReplyText, KeepsNoMoreThanItsLimit) {
  ReplyText reply(10);
  EXPECT_TRUE(reply.append("12345"));
  EXPECT_TRUE(reply.append("67890"));
  EXPECT_FALSE(reply.append("x"));
  EXPECT_EQ(reply.text(), "1234567890");
  ReplyText over(4);
  EXPECT_FALSE(over.append("abcdefgh"));
  EXPECT_EQ(over.text(), "abcd");
}

// A reply on its way to a large limit moves to a new buffer only while it is small: a
// move near the limit would hold it twice for a moment, in every session at once.
TEST(ReplyText, ALargeReplyIsNotMovedOnceItHasGrown) {
  constexpr std::size_t kLimit = std::size_t(8) << 20;
  ReplyText reply(kLimit);
  const std::string chunk(1024, 'x');
  const char* buffer = nullptr;
  int moves = 0;
  while (reply.append(chunk)) {
    if (reply.size() < marrik::kReplyReserveAt) continue;
    if (buffer != nullptr && reply.text().data() != buffer) ++moves;
    buffer = reply.text().data();
  }
  EXPECT_EQ(reply.size(), kLimit);
  EXPECT_LE(moves, 1);
}

marrik::TimedForm ap_form() {
  return {marrik::kAccessPoint, [](const std::string& m) { throw marrik::ApSessionException(m, "ap1", "fake"); },
          "ap1", std::chrono::seconds(20)};
}

TEST(OutputLimit, EveryCommandFormFailsWithWhatArrivedUpToTheLimit) {
  constexpr std::size_t kMiB = 1 << 20;
  // Three MiB of one endless line, then the prompt that never counts.
  std::string line;
  for (int i = 0; line.size() < 3 * kMiB; ++i) line += "counter " + std::to_string(i) + " ";
  const std::string whole = "show tech\r\n" + line + "\r\nap1#";
  using Form = std::function<std::string(Channel&)>;
  const auto& wlc = marrik::kFirstGenerationController;
  const std::pair<const char*, Form> forms[] = {
      {"timed SSH", [](Channel& c) { return marrik::ssh_timed_command(c, "show tech", "ap1#", {}, ap_form()); }},
      {"timed Telnet",
       [](Channel& c) { return marrik::telnet_timed_command(c, "show tech", "ap1#", {}, ap_form()); }},
      {"answering SSH",
       [&](Channel& c) { return marrik::ssh_answering_command(c, wlc, "show tech", "ap1#", "wlc1"); }},
      {"answering Telnet",
       [&](Channel& c) { return marrik::telnet_answering_command(c, wlc, "show tech", "ap1#", "wlc1"); }},
      // The pages before the one that passes the limit come first in what is kept.
      {"answering Telnet, paged",
       [&](Channel& c) { return marrik::telnet_answering_command(c, wlc, "show tech", "ap1#", "wlc1"); }},
  };
  for (const auto& [name, form] : forms) {
    SCOPED_TRACE(name);
    const std::string paged = "show tech\r\npage one\r\n--More-- or (q)uit" + line + "\r\nap1#";
    const std::string& reply = std::string(name).find("paged") == std::string::npos ? whole : paged;
    FakeTransport t({FakeTransport::bytes(reply)}, 4096);
    Channel c(t, kMiB);
    try {
      form(c);
      ADD_FAILURE() << "no output limit";
    } catch (const marrik::OutputLimitExceeded& e) {
      EXPECT_STREQ(e.what(), "Output limit exceeded (1 MiB): show tech");
      EXPECT_EQ(e.kept().size(), kMiB);
      EXPECT_EQ(e.kept(), reply.substr(0, kMiB));
    }
    // It stopped reading there (1,024 bytes a receive at the least): most of the reply
    // was never taken in.
    EXPECT_LE(t.receives, int(kMiB / 1024) + 2);
  }
  // A reply just under the limit is a reply.
  FakeTransport t({FakeTransport::bytes(whole.substr(whole.size() - 1000))}, 4096);
  Channel c(t, kMiB);
  EXPECT_EQ(marrik::ssh_timed_command(c, "show x", "ap1#", {}, ap_form()), whole.substr(whole.size() - 1000));
}

// The limit a session's policy names is the one its commands are held to, in the first
// generation's session and in the one the second generation and the AP share.
TEST(OutputLimit, SessionsHoldRepliesToTheirPolicysLimit) {
  constexpr std::size_t kMiB = 1 << 20;
  const marrik::ConnectionPolicy policy{.output_limit = kMiB};
  const std::string tech = "show tech\r\n" + std::string(2 * kMiB, 'x') + "\r\n";
  using Open = std::function<std::function<std::string()>(std::unique_ptr<FakeTransport>)>;
  struct Case {
    const char* kind;
    std::vector<FakeTransport::Step> login;
    std::string prompt;
    Open open;
  };
  const Case cases[] = {
      {"AP",
       {FakeTransport::bytes("ap1#"), FakeTransport::bytes("inventory\r\nap1#"), FakeTransport::bytes("clock\r\nap1#"),
        FakeTransport::bytes("term len 0\r\nap1#"), FakeTransport::bytes("debug capwap con cli\r\nap1#")},
       "ap1#",
       [&](std::unique_ptr<FakeTransport> t) -> std::function<std::string()> {
         auto ap = std::make_shared<marrik::Ap>(marrik::ApParams{.hostname = "ap1", .mode = "ssh"});
         auto s = std::make_shared<marrik::ApSession>(ap, std::move(t), marrik::SessionTiming{}, policy);
         return [s] { return s->sendcommand("show tech"); };
       }},
      {"first-generation controller",
       {FakeTransport::bytes("(wlc9) >"), FakeTransport::bytes("show sysinfo\r\n(wlc9) >")},
       "(wlc9) >",
       [&](std::unique_ptr<FakeTransport> t) -> std::function<std::string()> {
         auto wlc = std::make_shared<marrik::Wlc>(marrik::WlcParams{.hostname = "wlc9", .mode = "ssh"});
         auto s = std::make_shared<marrik::WlcSession>(wlc, std::move(t), true, policy);
         return [s] { return s->sendcommand("show tech"); };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto script = c.login;
    script.push_back(FakeTransport::bytes(tech + c.prompt));
    auto command = c.open(std::make_unique<FakeTransport>(script, 4096));
    try {
      command();
      ADD_FAILURE() << "no output limit";
    } catch (const marrik::OutputLimitExceeded& e) {
      EXPECT_STREQ(e.what(), "Output limit exceeded (1 MiB): show tech");
      EXPECT_EQ(e.kept(), tech.substr(0, kMiB));
    }
  }
}

}  // namespace
