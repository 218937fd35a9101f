// The device side of the Telnet byte format: what reaches the shell, what the device
// answers, and what it records of the client's negotiation, however the bytes are cut.
#include "tools/devsim/telnet_codec.hpp"

#include <gtest/gtest.h>

namespace devsim::telnet {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += char(v);
  return out;
}

struct Case {
  const char* name;
  bool offered;
  std::string input;
  std::string data;
  std::string answers;
  std::string recorded;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DecoderCases : public ::testing::TestWithParam<Case> {};

const std::string kTerminalType = bytes({IAC, WILL, TERMINAL_TYPE, IAC, SB, TERMINAL_TYPE, 0}) + "ABCDEFGH" +
                                  bytes({IAC, SE});

INSTANTIATE_TEST_SUITE_P(
    Telnet, DecoderCases,
    ::testing::Values(
        // The first-generation client's answers to the offer are accepted silently.
        Case{"answers_accepted", true, kTerminalType + bytes({IAC, DO, ECHO}) + "user\r\n", "user\r\n", "",
             kTerminalType + bytes({IAC, DO, ECHO})},
        // The other clients refuse both; a refusal of our request is not answered either.
        Case{"answers_refused", true, bytes({IAC, WONT, TERMINAL_TYPE, IAC, DONT, ECHO}), "", "",
             bytes({IAC, WONT, TERMINAL_TYPE, IAC, DONT, ECHO})},
        // Requests we did not make are refused, once each however often they come.
        Case{"unasked_requests_refused_once", true, bytes({IAC, DO, 31, IAC, WILL, 32, IAC, WILL, 32, IAC, DO, 31}),
             "", bytes({IAC, WONT, 31, IAC, DONT, 32}), bytes({IAC, DO, 31, IAC, WILL, 32, IAC, WILL, 32, IAC, DO, 31})},
        // Without an offer, the same answers are requests to refuse.
        Case{"nothing_offered", false, bytes({IAC, WILL, TERMINAL_TYPE, IAC, DO, ECHO}), "",
             bytes({IAC, DONT, TERMINAL_TYPE, IAC, WONT, ECHO}), bytes({IAC, WILL, TERMINAL_TYPE, IAC, DO, ECHO})},
        // Repeating an agreed request changes nothing and gets no reply; switching an
        // agreed option off is acknowledged once, and saying it again is not.
        Case{"no_loops", true,
             bytes({IAC, DO, ECHO, IAC, DO, ECHO, IAC, DONT, ECHO, IAC, DONT, ECHO, IAC, WONT, 5, IAC, DONT, 5}), "",
             bytes({IAC, WONT, ECHO}),
             bytes({IAC, DO, ECHO, IAC, DO, ECHO, IAC, DONT, ECHO, IAC, DONT, ECHO, IAC, WONT, 5, IAC, DONT, 5})},
        // IAC IAC is a data byte; NUL and CR stay data for the shell.
        Case{"data_bytes", true, "a" + bytes({IAC, IAC}) + "b\r" + std::string(1, '\0') + "c", "a\xff" "b\r" +
             std::string(1, '\0') + "c", "", ""},
        // Two-byte commands are recorded and produce nothing; IAC IAC inside a
        // subnegotiation does not end it.
        Case{"other_commands", true,
             bytes({IAC, 241, 'x', IAC, SB, 31, IAC, IAC, IAC, SE, 'y', IAC, 240}), "xy", "",
             bytes({IAC, 241, IAC, SB, 31, IAC, IAC, IAC, SE, IAC, 240})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(DecoderCases, WholeAndByteByByte) {
  const Case& c = GetParam();
  for (std::size_t piece : {c.input.size(), std::size_t{1}, std::size_t{7}}) {
    Decoder decoder(c.offered);
    std::string data, answers;
    for (std::size_t at = 0; at < c.input.size(); at += piece)
      decoder.feed(std::string_view(c.input).substr(at, piece), data, answers);
    EXPECT_EQ(data, c.data) << "pieces of " << piece;
    EXPECT_EQ(answers, c.answers) << "pieces of " << piece;
    EXPECT_EQ(decoder.negotiation(), c.recorded) << "pieces of " << piece;
  }
}

TEST(TelnetDecoder, OfferAndAgreedState) {
  EXPECT_EQ(offer(), bytes({IAC, DO, TERMINAL_TYPE, IAC, WILL, ECHO}));
  Decoder decoder(true);
  std::string data, answers;
  decoder.feed(kTerminalType + bytes({IAC, DO, ECHO}), data, answers);
  EXPECT_TRUE(decoder.client_terminal_type());
  EXPECT_TRUE(decoder.device_echoes());
}

TEST(TelnetDecoder, EndlessSubnegotiationIsCappedAndDataResumesAfterIt) {
  Decoder decoder(true);
  std::string data, answers;
  decoder.feed(bytes({IAC, SB, TERMINAL_TYPE}), data, answers);
  std::string junk(Decoder::kMaxRecorded, 'z');
  decoder.feed(junk, data, answers);
  decoder.feed(junk, data, answers);
  EXPECT_EQ(decoder.negotiation().size(), Decoder::kMaxRecorded);
  decoder.feed(bytes({IAC, SE}) + "ok", data, answers);
  EXPECT_EQ(data, "ok");
}

TEST(TelnetEscape, DoublesEveryIac) {
  EXPECT_EQ(escape(std::string("a\xff\xff" "b")), std::string("a\xff\xff\xff\xff" "b"));
  EXPECT_EQ(escape("plain"), "plain");
}

}  // namespace
}  // namespace devsim::telnet
