// The lab's Telnet side against a raw socket client: the offer a device makes, the
// client's answers recorded byte for byte, answers to the client's own requests,
// IAC escaping both ways, and bytes that reach the shell unchanged.
#include <gtest/gtest.h>

#include "devsim/lab_fixtures.hpp"
#include "tools/devsim/lab.hpp"
#include "tools/devsim/raw_telnet_client.hpp"
#include "tools/devsim/telnet_codec.hpp"

namespace devsim {
namespace {

using namespace telnet;
using testing::make_device;
using testing::one_device;
using testing::stub_options;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += char(v);
  return out;
}

struct TelnetLab : ::testing::Test {
  Lab lab{one_device(make_device("t1", "127.77.1.1")), stub_options()};
  Device& device = lab.device("t1");
  RawTelnetClient client{device.address, *device.telnet_port};
};

// Reading the stub's reply to a line proves the device has processed every byte the
// client sent before it, so what it recorded can be checked without waiting.
TEST_F(TelnetLab, RecordsTheClientsAnswersByteForByteAndDoesNotAnswerThem) {
  struct Answer {
    const char* what;
    std::string bytes;
  };
  const Answer answers[] = {
      {"accepting", bytes({IAC, WILL, TERMINAL_TYPE, IAC, SB, TERMINAL_TYPE, 0}) + "ABCDEFGH" +
                        bytes({IAC, SE, IAC, DO, ECHO})},
      {"refusing", bytes({IAC, WONT, TERMINAL_TYPE, IAC, DONT, ECHO})},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.what);
    RawTelnetClient c(device.address, *device.telnet_port);
    EXPECT_EQ(c.read_until(offer()), offer());  // the very first bytes
    c.send(answer.bytes);
    c.send("hello\r\n");
    // Nothing but the shell's text follows the offer: no reply to an answer.
    EXPECT_EQ(c.read_until("got:hello\r\nstub> "), "stub> got:hello\r\nstub> ");
    EXPECT_EQ(lab.telnet_negotiation("t1"), answer.bytes);
  }
  EXPECT_EQ(lab.transcript().lines("t1"), (std::vector<std::string>{"hello", "hello"}));
}

TEST_F(TelnetLab, RefusesTheClientsOwnRequestsOnce) {
  client.read_until(offer());
  client.send(bytes({IAC, DO, 31, IAC, WILL, 32, IAC, WILL, 32}) + "x\n");
  EXPECT_EQ(client.read_until("got:x"), "stub> " + bytes({IAC, WONT, 31, IAC, DONT, 32}) + "got:x");
}

TEST_F(TelnetLab, ShellGetsDataBytesAsSentAndIacIsEscapedBothWays) {
  client.read_until("stub> ");
  client.send(std::string("a") + bytes({IAC, IAC}) + "b\r" + std::string(1, '\0') + "c\n");
  client.read_until("got:");
  client.send("ff\n");
  // The echo of the 255 is doubled on the wire like the lone one.
  EXPECT_EQ(client.read_until("got:ff"), "a\xff\xff" "b\r" + std::string(1, '\0') + "c\r\nstub> " +
                                             bytes({IAC, IAC}) + "got:ff");
  auto lines = lab.transcript().lines("t1");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "a\xff" "b\r" + std::string(1, '\0') + "c");
}

TEST(TelnetLabQuiet, DeviceSetNotToNegotiateSendsNoOffer) {
  auto d = make_device("t2", "127.77.1.2");
  d->telnet_negotiate = false;
  Lab lab(one_device(std::move(d)), stub_options());
  RawTelnetClient c("127.77.1.2", *lab.device("t2").telnet_port);
  EXPECT_EQ(c.read_until("stub> "), "stub> ");
  EXPECT_EQ(lab.telnet_negotiation("t2"), "");
}

TEST_F(TelnetLab, DeviceHangingUpClosesTheConnection) {
  client.read_until("stub> ");
  client.send("quit\n");
  EXPECT_TRUE(client.closed_within(std::chrono::seconds(5)));
  EXPECT_EQ(lab.transcript().entries("t1").at(0).transport, "telnet");
}

}  // namespace
}  // namespace devsim
