// The Telnet client against a raw TCP peer on loopback that the test drives byte by
// byte: negotiation answers, the incoming and outgoing byte rules, the two waits, end
// of connection and connect failures. Each client is used only by the test's own thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"
#include "marrik/telnet.hpp"
#include "marrik/telnet_options.hpp"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using base::UniqueFd;
using marrik::TelnetClient;
using marrik::TelnetClosed;
using marrik::TelnetError;
using Clock = std::chrono::steady_clock;

// Connects a TelnetClient to a loopback socket whose bytes the test chooses, then compares the
// text returned, the negotiations reported and the bytes sent back. Link sets up both ends: the
// peer listens, the client connects, the peer accepts. A test then usually sends from the peer and
// calls expect or read_until, which remove commands, decode the text and pass options to the
// handler. Text behind a match stays in the client for the next wait, so the order of calls within
// a test matters.
const std::string kReplacement = "\xEF\xBF\xBD";

// The device side: a listening socket on an ephemeral loopback port and the one
// connection it accepts. Every wait is bounded.
class Peer {
 public:
  // A colon in the address selects IPv6. The port is left at zero, so the kernel picks a free one,
  // and getsockname reads it back; tests running side by side do not compete for a fixed port.
  explicit Peer(const std::string& address = "127.0.0.1", int backlog = 4) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    const bool v6 = address.find(':') != std::string::npos;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      if (::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) throw std::runtime_error("bad address");
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      if (::inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) throw std::runtime_error("bad address");
      len = sizeof *a;
    }
    listener_.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The calls run in this order and stop at the first failure. len goes into bind as the size of
    // the address and is overwritten by getsockname.
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::listen(listener_.get(), backlog) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      throw std::runtime_error("cannot listen on " + address + ": " + std::strerror(errno));
    }
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }

  int port() const { return port_; }
  void stop_listening() { listener_.reset(); }

  // The client may connect before this is called, because the kernel completes the handshake from
  // the listen queue. The five-second poll turns a missing client into an exception instead of a
  // hang.
  void accept() {
    pollfd p{listener_.get(), POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) throw std::runtime_error("no connection to accept");
    conn_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn_) throw std::runtime_error("accept failed");
    // With TCP_NODELAY a small send is not held back while earlier data awaits its
    // acknowledgement, which matters to tests that send a sequence in pieces.
    int one = 1;
    ::setsockopt(conn_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      // send may take only part of the bytes, so the view is cut by what was taken and the loop
      // goes on. MSG_NOSIGNAL makes a closed connection an error return instead of a signal that
      // would end the test program.
      ssize_t n = ::send(conn_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) throw std::runtime_error(std::string("peer send: ") + std::strerror(errno));
      bytes.remove_prefix(std::size_t(n));
    }
  }

  // Sends what fits without blocking; for a peer that floods a client that may stop reading.
  void send_if_room(std::string_view bytes) {
    (void)::send(conn_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // Up to n bytes: fewer when the client ends the connection or the limit passes.
  std::string read(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::string out;
    // One deadline covers the whole read. The time left is worked out anew each round, so bytes
    // that trickle in do not extend the limit.
    const auto deadline = Clock::now() + limit;
    while (out.size() < n && Clock::now() < deadline) {
      pollfd p{conn_.get(), POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The time left is held at zero or more because poll takes a negative value as no limit at
      // all. A timeout or an interrupted call goes back to the loop condition, which decides
      // whether to go on.
      if (::poll(&p, 1, int(std::max<long long>(left, 0))) <= 0) continue;
      char buf[512];
      // No more than the missing bytes are asked for, so whatever follows them stays in the socket
      // for a later read.
      ssize_t got = ::recv(conn_.get(), buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, std::size_t(got));
    }
    return out;
  }

  void close() { conn_.reset(); }

 private:
  UniqueFd listener_;
  UniqueFd conn_;
  int port_ = 0;
};

// The peer is declared before the client because members are built in that order: the client's
// constructor connects at once and needs the port of a socket that already listens. Accepting
// afterwards on the same thread works since the connection waits in the listen queue.
struct Link {
  Peer peer;
  TelnetClient client;
  explicit Link(TelnetClient::OptionHandler handler = {})
      : client("127.0.0.1", peer.port(), 5s, std::move(handler)) {
    peer.accept();
  }
};

using Calls = std::vector<std::pair<int, int>>;

// Records negotiations without answering, so the peer need not read anything.
TelnetClient::OptionHandler recorder(Calls& calls) {
  // The list is held by reference, so it must outlive the client; the tests declare it before the
  // Link for that reason.
  return [&calls](TelnetClient&, unsigned char cmd, unsigned char option) { calls.emplace_back(cmd, option); };
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// ---- negotiation -------------------------------------------------------------------

TEST(TelnetNegotiation, AnswersAreByteExact) {
  struct Case {
    const char* what;
    bool controller_handler;
    std::string from_device;
    std::string answer;
  };
  // 0xFF opens a command, 0xFB to 0xFE are WILL, WONT, DO and DONT, and the option follows. With
  // no handler the client refuses by itself: DO and DONT get WONT, WILL and WONT get DONT. The s
  // suffix on the first answer is needed because a plain literal would end at its zero byte when
  // made a string.
  const Case cases[] = {
      {"DO TERMINAL-TYPE", true, "\xFF\xFD\x18",
       "\xFF\xFB\x18\xFF\xFA\x18\x00" "KELVTERM" "\xFF\xF0"s},
      {"WILL ECHO", true, "\xFF\xFB\x01", "\xFF\xFD\x01"},
      {"DO NAWS", true, "\xFF\xFD\x1F", "\xFF\xFC\x1F"},
      {"DONT TERMINAL-TYPE", true, "\xFF\xFE\x18", "\xFF\xFC\x18"},
      {"WILL SUPPRESS-GO-AHEAD", true, "\xFF\xFB\x03", "\xFF\xFE\x03"},
      {"WONT ECHO", true, "\xFF\xFC\x01", "\xFF\xFE\x01"},
      {"NOP, GA and a subnegotiation", true, "\xFF\xF1\xFF\xF9\xFF\xFA\x18\x01\xFF\xF0", ""},
      {"refusal of DO TERMINAL-TYPE", false, "\xFF\xFD\x18", "\xFF\xFC\x18"},
      {"refusal of WILL ECHO", false, "\xFF\xFB\x01", "\xFF\xFE\x01"},
      {"refusal of DONT ECHO", false, "\xFF\xFE\x01", "\xFF\xFC\x01"},
      {"refusal of WONT ECHO", false, "\xFF\xFC\x01", "\xFF\xFE\x01"},
      {"refusals in arrival order", false, "\xFF\xFD\x18\xFF\xFB\x01\xFF\xFD\x1F", "\xFF\xFC\x18\xFF\xFE\x01\xFF\xFC\x1F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Link link(c.controller_handler ? TelnetClient::OptionHandler(marrik::process_option) : TelnetClient::OptionHandler{});
    // The text goes out behind the negotiation, so once the client returns "User: " it has already
    // gone through the commands before it.
    link.peer.send(c.from_device + "User: ");
    EXPECT_EQ(link.client.read_until("User: ", 5s), "User: ");
    // The marker written afterwards shows that nothing else was sent in between.
    link.client.write("!");
    EXPECT_EQ(link.peer.read(c.answer.size() + 1), c.answer + "!");
  }
}

// ---- incoming bytes ----------------------------------------------------------------

TEST(TelnetIncoming, CommandsAreRemovedAndTextDecoded) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
    Calls calls;
  };
  // Commands leave no gap in the text: a, DO 24, b, WONT 1, > reads as "ab>" and reports {253, 24}
  // and {252, 1}. A doubled 0xFF is one data byte, which is not valid UTF-8 and so reads as
  // U+FFFD. The > inside the subnegotiation must not end the wait. Some literals are split because
  // a following b or c would be read as part of the hex escape.
  const Case cases[] = {
      {"NUL and DC1 dropped", "a\0b\x11" "c\r\0\n>"s, "abc\r\n>", {}},
      {"negotiations go to the handler", "a\xFF\xFD\x18" "b\xFF\xFC\x01>", "ab>", {{253, 24}, {252, 1}}},
      {"IAC IAC is one data byte", "a\xFF\xFF" "b>", "a" + kReplacement + "b>", {}},
      {"a doubled IAC does not start a command", "\xFF\xFF\xFB\x01>", kReplacement + kReplacement + "\x01>", {}},
      {"two-byte commands dropped", "a\xFF\xF1" "b\xFF\xF9" "c>", "abc>", {}},
      {"subnegotiation dropped with its contents", "a\xFF\xFA\x18\x01\xFF\xFFxy>\xFF\xF0" "b>", "ab>", {}},
      {"invalid UTF-8 becomes U+FFFD", "\xC3\xA9\xC3(\x80>", "\xC3\xA9" + kReplacement + "(" + kReplacement + ">", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Calls calls;
    Link link(recorder(calls));
    link.peer.send(c.bytes);
    EXPECT_EQ(link.client.read_until(">", 5s), c.text);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(TelnetIncoming, SequencesSplitAcrossReceivesAreJoined) {
  struct Case {
    const char* what;
    std::string first, second;
    std::string text;
    Calls calls;
  };
  // Each row cuts one sequence at a different byte. 0xE2, then 0x9C 0x93 must give one character,
  // not replacements. If 0xE2 0x9C is followed by x instead, the unfinished pair becomes a single
  // U+FFFD and the x is kept. A command cut after 0xFF is still reported once, as {253, 24}.
  const Case cases[] = {
      {"character after its first byte", "\xE2", "\x9C\x93", "\xE2\x9C\x93>", {}},
      {"character after its second byte", "\xE2\x9C", "\x93", "\xE2\x9C\x93>", {}},
      {"character never completed", "\xE2\x9C", "x", kReplacement + "x>", {}},
      {"after IAC", "\xFF", "\xFD\x18", ">", {{253, 24}}},
      {"before the option", "\xFF\xFD", "\x18", ">", {{253, 24}}},
      {"inside IAC IAC", "\xFF", "\xFF", kReplacement + ">", {}},
      {"inside a subnegotiation", "\xFF\xFA\x18", "\x01\xFF\xF0", ">", {}},
      {"before SE", "\xFF\xFA\x18\x01\xFF", "\xF0", ">", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Calls calls;
    Link link(recorder(calls));
    // The client has taken in the first part once it returns the text before it.
    link.peer.send("a#" + c.first);
    // ASSERT ends the test here if the first part did not come through, as the second would then
    // prove nothing about joining.
    ASSERT_EQ(link.client.read_until("#", 5s), "a#");
    link.peer.send(c.second + ">");
    EXPECT_EQ(link.client.read_until(">", 5s), c.text);
    EXPECT_EQ(calls, c.calls);
  }
}

// ---- outgoing bytes ----------------------------------------------------------------

TEST(TelnetOutgoing, WriteDoublesIacAndSendRawDoesNot) {
  Link link;
  // Only the 0xFF is doubled. The UTF-8 character passes unchanged, and the newline gets no
  // carriage return.
  link.client.write("a\xFF" "b \xE2\x9C\x93\n");
  link.client.send_raw("\xFF\xFB\x01");
  const std::string expected = "a\xFF\xFF" "b \xE2\x9C\x93\n\xFF\xFB\x01";
  EXPECT_EQ(link.peer.read(expected.size()), expected);
}

// ---- prompt wait -------------------------------------------------------------------

TEST(TelnetExpect, FirstPromptOfTheListWinsWhereverItOccurs) {
  Link link;
  link.peer.send("User: x Password: y >tail");
  // The place in the list decides, not the place in the text: "User: " comes earlier in the text,
  // yet "Password:" has index 0 and wins. The result runs from the start of the unread text to the
  // end of the match.
  auto r = link.client.expect({"Password:", "User: "}, 5s);
  EXPECT_EQ(r.index, 0);
  EXPECT_EQ(r.text, "User: x Password:");
  // "Password:" was consumed by the first wait, so it cannot match again. There is no "#", which
  // leaves ">" at index 1, and "tail" stays for the next read.
  r = link.client.expect({"#", ">", "Password:"}, 5s);
  EXPECT_EQ(r.index, 1);
  EXPECT_EQ(r.text, " y >");
  EXPECT_EQ(link.client.read_until("tail", 5s), "tail");
}

TEST(TelnetExpect, PromptArrivingInPiecesIsFound) {
  Link link;
  // The thread is declared after the link, so it is joined before the link it uses is destroyed.
  std::jthread device([&] {
    link.peer.send("xx Pass");
    // The pause lets the client look at "xx Pass" on its own, so a search confined to the newest
    // bytes would miss the prompt.
    std::this_thread::sleep_for(200ms);
    link.peer.send("word: yy");
  });
  const auto r = link.client.expect({"Password:"}, 5s);
  EXPECT_EQ(r.index, 0);
  EXPECT_EQ(r.text, "xx Password:");
}

TEST(TelnetExpect, LimitReturnsAllUnconsumedTextWithoutMatch) {
  Link link;
  link.peer.send("partial output");
  const auto t0 = Clock::now();
  const auto r = link.client.expect({"#", ">"}, 300ms);
  const double waited = seconds_since(t0);
  EXPECT_EQ(r.index, -1);
  EXPECT_EQ(r.text, "partial output");
  // The bounds are loose on purpose of the measurement: 300 ms may show as a little less, and a
  // busy machine may take much longer without failing the test.
  EXPECT_GE(waited, 0.25);
  EXPECT_LT(waited, 5.0);
  // It was consumed: the next wait starts from new text only.
  link.peer.send("#");
  // Had the earlier text been kept, this would return "partial output#".
  EXPECT_EQ(link.client.expect({"#"}, 5s).text, "#");
}

TEST(TelnetExpect, EndOfConnectionReturnsLeftoverThenThrows) {
  Link link;
  link.peer.send("bye\r\n");
  link.peer.close();
  // There is no time limit here; the end of the connection alone must end the wait. Index -1 is
  // also what a passed limit gives, so closed() is what tells the two apart.
  const auto r = link.client.expect({"#"}, std::nullopt);
  EXPECT_EQ(r.index, -1);
  EXPECT_EQ(r.text, "bye\r\n");
  EXPECT_TRUE(link.client.closed());
  try {
    // The leftover was handed out by the first call, so nothing remains to return and the end is
    // now reported as an exception.
    link.client.expect({"#"}, std::nullopt);
    FAIL() << "no TelnetClosed";
  } catch (const TelnetClosed& e) {
    EXPECT_EQ(std::string(e.what()), "telnet connection to 127.0.0.1:" + std::to_string(link.peer.port()) + " closed");
  }
}

TEST(TelnetExpect, EndlessDataStillEndsAtTheLimit) {
  Link link;
  std::jthread flood([&](std::stop_token stop) {
    // No pause between sends: the client must find data waiting at every look.
    const std::string chunk(16384, 'x');
    // The thread stops by itself after ten seconds. Its sends do not block, so it also notices a
    // stop request when the client has ceased reading and the buffers are full.
    const auto give_up = Clock::now() + 10s;
    while (!stop.stop_requested() && Clock::now() < give_up) link.peer.send_if_room(chunk);
  });
  const auto t0 = Clock::now();
  // A wait that checked its limit only when no data was waiting would not return while the flood
  // goes on.
  const std::string text = link.client.read_until("#", 300ms);
  const double waited = seconds_since(t0);
  flood.request_stop();
  EXPECT_GE(waited, 0.25);
  EXPECT_LT(waited, 5.0);
  EXPECT_FALSE(text.empty());
  // What was read is returned unaltered, and since the text holds no "#", the limit must have
  // ended the wait.
  EXPECT_EQ(text.find_first_not_of('x'), std::string::npos);
}

// ---- read-until --------------------------------------------------------------------

TEST(TelnetReadUntil, StopsAfterFirstOccurrenceAndKeepsTheRest) {
  Link link;
  link.peer.send("abc#def#");
  // An empty search text is found at once and consumes nothing, even without a time limit; the
  // next line still gets the whole "abc#".
  EXPECT_EQ(link.client.read_until("", std::nullopt), "");
  EXPECT_EQ(link.client.read_until("#", 5s), "abc#");
  // Both prompts were sent together, so this one comes from what the previous read left over.
  EXPECT_EQ(link.client.read_until("#", 5s), "def#");
  const auto t0 = Clock::now();
  // On an open connection a passed limit gives an empty text, not an exception.
  EXPECT_EQ(link.client.read_until("#", 300ms), "");
  EXPECT_GE(seconds_since(t0), 0.25);
}

TEST(TelnetReadUntil, LimitReturnsPartialText) {
  Link link;
  link.peer.send("show run\r\npartial");
  EXPECT_EQ(link.client.read_until("#", 300ms), "show run\r\npartial");
  link.peer.send("rest#");
  // The partial text was handed out when the limit passed, so this read begins with "rest#" and
  // not with "partial".
  EXPECT_EQ(link.client.read_until("#", 5s), "rest#");
}

TEST(TelnetReadUntil, EndOfConnection) {
  {
    SCOPED_TRACE("leftover with the string, then without, then nothing");
    Link link;
    link.peer.send("a#b");
    link.peer.close();
    // Data that arrived before the end is still searched, so the match comes first, then the
    // unmatched "b", and only the third read throws.
    EXPECT_EQ(link.client.read_until("#", std::nullopt), "a#");
    EXPECT_EQ(link.client.read_until("#", std::nullopt), "b");
    EXPECT_THROW(link.client.read_until("#", 5s), TelnetClosed);
  }
  {
    SCOPED_TRACE("character cut off by the end");
    Link link;
    link.peer.send("ok\xE2\x9C");
    link.peer.close();
    // The two bytes of an unfinished character are not dropped when no more can follow: they come
    // out as one U+FFFD.
    EXPECT_EQ(link.client.read_until("#", std::nullopt), "ok" + kReplacement);
  }
  {
    SCOPED_TRACE("nothing ever sent");
    Link link;
    link.peer.close();
    // With nothing to hand out the very first read throws, so a caller can tell a closed
    // connection from a silent one, which returns an empty text at the limit.
    EXPECT_THROW(link.client.read_until("#", 5s), TelnetClosed);
  }
}

TEST(TelnetClose, LocalCloseEndsReadsAndRefusesWrites) {
  Link link;
  link.peer.send("left#");
  EXPECT_EQ(link.client.read_until("#", 5s), "left#");
  link.client.close();
  EXPECT_TRUE(link.client.closed());
  // Even without a time limit the read must throw here; waiting on a connection closed by its own
  // side would hang.
  EXPECT_THROW(link.client.read_until("#", std::nullopt), TelnetClosed);
  EXPECT_THROW(link.client.write("x\n"), TelnetError);
  EXPECT_EQ(link.peer.read(1, 2s), "");  // the peer sees the end, not data
}

// ---- connecting --------------------------------------------------------------------

TEST(TelnetConnect, RefusedPortNamesThePeer) {
  int port = 0;
  {
    // The inner scope takes a port from the kernel and gives it up again, which leaves a number on
    // which nothing is expected to listen.
    Peer gone;
    port = gone.port();
  }
  try {
    TelnetClient c("127.0.0.1", port, 5s);
    FAIL() << "connected to a closed port";
  } catch (const TelnetError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << what;
    EXPECT_NE(what.find("refused"), std::string::npos) << what;
    // The exception also carries the peer as a value of its own, so a caller need not cut it out
    // of the message.
    EXPECT_EQ(e.peer(), "127.0.0.1:" + std::to_string(port));
  }
  // 0 and 65536 lie just outside the usable range of 1 to 65535, and both fail with the same
  // exception type as a refused connection.
  EXPECT_THROW(TelnetClient("127.0.0.1", 0, 5s), TelnetError);
  EXPECT_THROW(TelnetClient("127.0.0.1", 65536, 5s), TelnetError);
}

TEST(TelnetConnect, TimeLimitWhenTheListenerTakesNoMore) {
  // A full accept queue makes the kernel drop further SYNs, so a connect on loopback
  // hangs the way one to a silent host does.
  Peer full("127.0.0.1", 0);
  // The sockets are kept open in this list because closing one could free its place in the accept
  // queue.
  std::vector<UniqueFd> queued;
  bool hanging = false;
  for (int i = 0; i < 8 && !hanging; ++i) {
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(full.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{s.get(), POLLOUT, 0};
    // A connection that is neither made nor refused within 200 ms is being ignored, which shows
    // that the queue is full. Eight attempts are the most; if all of them get an answer, the test
    // is skipped.
    hanging = ::poll(&p, 1, 200) == 0;
    queued.push_back(std::move(s));
  }
  if (!hanging) GTEST_SKIP() << "this kernel accepts beyond the backlog";
  const auto t0 = Clock::now();
  try {
    // The limit is given to the constructor, so it must bound the connecting itself, not just
    // later reads.
    TelnetClient c("127.0.0.1", full.port(), 300ms);
    FAIL() << "connected past a full accept queue";
  } catch (const TelnetError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("127.0.0.1:" + std::to_string(full.port())), std::string::npos) << what;
    EXPECT_NE(what.find("timed out"), std::string::npos) << what;
  }
  const double waited = seconds_since(t0);
  EXPECT_GE(waited, 0.25);
  EXPECT_LT(waited, 5.0);
}

TEST(TelnetConnect, Ipv6Literal) {
  // The optional lets the peer be built inside the try block and used after it. A machine without
  // an IPv6 loopback makes the constructor throw, and the test is then skipped instead of failed.
  std::optional<Peer> v6;
  try {
    v6.emplace("::1");
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no IPv6 loopback: " << e.what();
  }
  TelnetClient c("::1", v6->port(), 5s);
  v6->accept();
  // The brackets keep the colons of the address apart from the one before the port.
  EXPECT_EQ(c.peer(), "[::1]:" + std::to_string(v6->port()));
  v6->send("ok#");
  EXPECT_EQ(c.read_until("#", 5s), "ok#");
}

}  // namespace
