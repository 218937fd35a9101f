// The channel's reading rules and the command forms over a scripted transport: prompts
// and characters split between receives, time limits on the transport's own clock,
// bytes that are not clean UTF-8, a connection that ends, and the device deadline.
// Every script is fed 1, 7 and 4,096 bytes at a time where the rule must not depend
// on how the bytes arrive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "marrik/channel.hpp"
#include "marrik/cli_exchange.hpp"
#include "marrik/device_deadline.hpp"
#include "marrik/device_kind.hpp"
#include "marrik/session_error.hpp"
#include "support/fake_transport.hpp"

namespace {

using namespace std::chrono_literals;
using marrik::Channel;
using marrik::DeviceError;
using testsupport::FakeTransport;
using Steps = std::vector<FakeTransport::Step>;

const std::string kReplacement = "\xEF\xBF\xBD";
// One byte at a time cuts inside every multi-byte character and prompt, seven cuts at places
// unrelated to the script's own steps, and 4,096 is longer than the steps it is used with.
const std::size_t kPieces[] = {1, 7, 4096};

FakeTransport::Step bytes(std::string b) { return FakeTransport::bytes(std::move(b)); }
const FakeTransport::Step silence = FakeTransport::silence();
const FakeTransport::Step end = FakeTransport::end();

// Index and text may depend only on the bytes, not on the cuts, so each script has one expectation
// for all piece sizes. In the bad-bytes script C3 A9 is a whole character and stays; the next C3
// has no continuation byte and becomes one U+FFFD while the "(" behind it is kept; the lone 80
// becomes a second one.
TEST(ChannelExpect, RulesHoldHoweverTheBytesArrive) {
  struct Case {
    const char* what;
    Steps script;
    std::vector<std::string> prompts;
    std::optional<std::chrono::milliseconds> limit;
    int index;
    // On a match this ends with the prompt itself; without one it is all the text not yet
    // consumed, so nothing read is lost.
    std::string text;
  };
  const Case cases[] = {
      {"prompt split between receives", {bytes("Username: x Pass"), bytes("word: y")}, {"Password:"}, 5s, 0,
       "Username: x Password:"},
      {"limit passes: all unconsumed text, no match", {bytes("partial output"), silence}, {"#", ">"}, 5s, -1,
       "partial output"},
      {"end of connection: the leftover, no match", {bytes("bye\r\n"), end}, {"#"}, std::nullopt, -1, "bye\r\n"},
      {"character split between receives is joined", {bytes("\xE2\x9C"), bytes("\x93 ap#")}, {"#"}, 5s, 0,
       "\xE2\x9C\x93 ap#"},
      {"bytes that cannot be text become U+FFFD", {bytes("\xC3\xA9\xC3(\x80#")}, {"#"}, 5s, 0,
       "\xC3\xA9" + kReplacement + "(" + kReplacement + "#"},
      {"character cut off by the end shows as U+FFFD", {bytes("ok\xE2\x9C"), end}, {"#"}, 5s, -1,
       "ok" + kReplacement},
      {"prompt made of a split character", {bytes("ap\xE2\x9C\x93#")}, {"\xE2\x9C\x93#"}, 5s, 0, "ap\xE2\x9C\x93#"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(piece) + " bytes at a time");
      FakeTransport t(c.script, piece);
      Channel ch(t);
      const auto start = t.now();
      const auto r = ch.expect(c.prompts, c.limit);
      EXPECT_EQ(r.index, c.index);
      EXPECT_EQ(r.text, c.text);
      // Only a wait that ran out of time has a duration to check. It must equal the limit exactly:
      // the 14 one-byte receives of "partial output" must not each start a fresh five seconds.
      if (c.index < 0 && c.limit && !t.closed()) {
        EXPECT_EQ(t.now() - start, *c.limit);
      }
    }
  }
}

TEST(ChannelExpect, WhatFollowsThePromptStaysForTheNextWait) {
  for (std::size_t piece : kPieces) {
    SCOPED_TRACE(piece);
    FakeTransport t({bytes("abc#def#gh"), end}, piece);
    Channel ch(t);
    // An empty ending is met at once and consumes nothing: the next wait still gets "abc#" from
    // its first letter.
    EXPECT_EQ(ch.read_until("", std::nullopt), "");
    EXPECT_EQ(ch.read_until("#", 5s), "abc#");
    EXPECT_EQ(ch.read_until("#", 5s), "def#");
    // No third "#" comes, but the end of the connection hands out the leftover as a normal result.
    // A caller has to look at how the text ends to tell this from a match; the error comes on the
    // next call.
    EXPECT_EQ(ch.read_until("#", 5s), "gh");
    // Ended with nothing left: the transport's own end error, naming it.
    try {
      ch.read_until("#", 5s);
      ADD_FAILURE() << "no end error";
    } catch (const DeviceError& e) {
      EXPECT_EQ(std::string(e.what()), "fake connection closed");
      EXPECT_EQ(e.transport(), "fake");
      EXPECT_EQ(e.device(), "fake:1");
    }
  }
}

TEST(ChannelExpect, EndlessOutputStillEndsAtTheLimit) {
  // Data waits at every look and each receive costs a second: only the channel's own
  // look at the clock ends the wait.
  Steps endless(100, bytes("x"));
  FakeTransport t(endless, 4096, 1s);
  Channel ch(t);
  const auto r = ch.expect({"#"}, 5s);
  // Each receive costs one second on the fake's clock, so five of the hundred x's arrive before
  // the limit and are returned as text without a match.
  EXPECT_EQ(r.index, -1);
  EXPECT_EQ(r.text, std::string(5, 'x'));
  EXPECT_LT(t.receives, 10);
}

// Unlike expect, receive_chunk gathers nothing: each call returns what one receive brought, at
// most max bytes, so 700 bytes give 512 and 188. Only an unfinished character is carried over: "a"
// and E2 return "a", and E2 waits for 9C 93. If the end comes first, the held bytes come out as
// one U+FFFD before the empty chunk.
TEST(ChannelChunk, EachReceiveAloneAndDecoded) {
  struct Case {
    const char* what;
    Steps script;
    std::size_t max;
    std::vector<std::string> chunks;  // "" marks the end
  };
  const Case cases[] = {
      {"a prompt in two pieces stays two chunks", {bytes("Pass"), bytes("word: "), end}, 512, {"Pass", "word: ", ""}},
      {"at most the receive size", {bytes(std::string(700, 'x')), end}, 512,
       {std::string(512, 'x'), std::string(188, 'x'), ""}},
      {"a split character waits for its rest", {bytes("a\xE2"), bytes("\x9C\x93"), end}, 512,
       {"a", "\xE2\x9C\x93", ""}},
      {"bad bytes become U+FFFD", {bytes("\xFF>"), end}, 512, {kReplacement + ">", ""}},
      {"a character cut off by the end", {bytes("a\xE2\x9C"), end}, 512, {"a", kReplacement, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTransport t(c.script);
    Channel ch(t);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) got.push_back(ch.receive_chunk(c.max));
    EXPECT_EQ(got, c.chunks);
    EXPECT_TRUE(ch.closed());
    EXPECT_EQ(ch.receive_chunk(c.max), "");  // and every time after, at once
  }
}

// Silence is an error and not an empty chunk, since an empty chunk means the connection has ended.
// The failure does not close the channel: the next call reads the late bytes as usual.
TEST(ChannelChunk, SilenceFailsAfterTheReceiveLimit) {
  FakeTransport t({silence, bytes("late>")});
  Channel ch(t);
  ch.set_receive_limit(15s);
  const auto start = t.now();
  EXPECT_THAT([&] { ch.receive_chunk(512); },
              testing::ThrowsMessage<DeviceError>(testing::StrEq("fake: timed out after 15000 ms")));
  EXPECT_EQ(t.now() - start, 15s);
  EXPECT_EQ(ch.receive_chunk(512), "late>");
}

// The deadline is not handed to the channel; that it exists in this scope puts it in force. It is
// far shorter than the 15-second receive limit below, so the type of the exception shows which
// limit struck.
TEST(ChannelDeadline, TheDeviceDeadlineEndsEveryWait) {
  marrik::DeviceDeadline deadline(1500ms);
  {
    FakeTransport t({bytes("no prompt yet"), silence});
    Channel ch(t);
    EXPECT_THROW(ch.expect({"#"}, std::nullopt), marrik::DeadlinePassed);
  }
  {
    FakeTransport t({silence});
    Channel ch(t);
    ch.set_receive_limit(15s);
    EXPECT_THROW(ch.receive_chunk(512), marrik::DeadlinePassed);
  }
}

// ---- command forms -------------------------------------------------------------

struct FormCase {
  const char* what;
  Steps script;
  std::string command;
  std::string until;
  std::optional<long> timeout;
  std::string result;                 // when it succeeds
  // Result and failure are both compared in every case, so a case that fails must leave result
  // empty and one that succeeds must leave this empty.
  std::string failure;                // what() when it fails
  std::vector<std::string> sent;      // everything sent, in order
  // The command before this one sent more line ends than it takes, so prompts may
  // be waiting that no wait was for.
  bool after_stray_prompts = false;
};

// The session's side of a timed form. The function throws instead of returning, and run_form
// catches its ApSessionException as a DeviceError. The 20 seconds apply when a case gives no
// timeout.
marrik::TimedForm ap_form() {
  return {marrik::kAccessPoint,
          [](const std::string& m) { throw marrik::ApSessionException(m, "ap1", "fake"); }, "ap1",
          std::chrono::seconds(20)};
}

void run_form(const FormCase& c, std::size_t piece,
              const std::function<std::string(Channel&, const FormCase&)>& form) {
  FakeTransport t(c.script, piece);
  Channel ch(t);
  // This is what one silence step costs on the fake's clock, and the timeout cases are counted out
  // in it.
  ch.set_receive_limit(15s);
  ch.stray_prompts = c.after_stray_prompts;
  std::string result, failure;
  try {
    result = form(ch, c);
  } catch (const DeviceError& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, c.failure);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(t.sent, c.sent);
}

// Silences last 15 seconds. Under the default limit of 20 the first gets a newline and the second,
// at 30, fails the command. A given timeout of 10 fails at the first, so no newline goes out. For
// fsck the limit is 180: the twelfth silence falls on exactly 180 and is still answered, and the
// thirteenth, at 195, fails, which makes twelve newlines.
TEST(TimedSshForm, Rules) {
  // With stray prompts possible, the reply of a "show" command starts at its own echo: prompts in
  // front of it neither complete the command nor appear in the result, even when the echo arrives
  // as "show " and "time". With the flag off, the first prompt completes the command.
  const FormCase cases[] = {
      {"complete on the accumulated text without trailing white space",
       {bytes("show x\r\nout\r\nap"), bytes("1#  \r\n"), bytes("next")}, "show x", "ap1#", std::nullopt,
       "show x\r\nout\r\nap1#  \r\n", "", {"show x\r"}},
      {"[confirm] is answered", {bytes("Clear all counters [confirm]"), bytes("\r\nCleared.\r\nap1#")},
       "clear counters", "ap1#", std::nullopt, "Clear all counters [confirm]\r\nCleared.\r\nap1#", "",
       {"clear counters\r", "\n"}},
      {"a silent receive within the limit gets a newline", {silence, bytes("ap1#")}, "show x", "ap1#", std::nullopt,
       "ap1#", "", {"show x\r", "\n"}},
      {"prompts left by earlier line ends are not the reply of a command that shows",
       {bytes("\r\nap1#"), bytes("\r\nap1#\r\n"), bytes("show x\r\nout\r\nap1#")}, "show x", "ap1#", std::nullopt,
       "show x\r\nout\r\nap1#", "", {"show x\r"}, true},
      {"output of a command sent without waiting is not the reply either",
       {bytes("debug dfs x on\r\nap1#\r\nap1#\r\nshow "), bytes("time\r\n10:00\r\nap1#")}, "show time\r", "#",
       std::nullopt, "show time\r\n10:00\r\nap1#", "", {"show time\r"}, true},
      {"without stray line ends before it, a bare prompt is the reply", {bytes("\r\nap1#")}, "term len 0", "ap1#",
       std::nullopt, "\r\nap1#", "", {"term len 0\r"}},
      {"a bare carriage return is one Enter and its reply is taken as it comes",
       {bytes("\r\nap1#")}, "\r", "#", std::nullopt, "\r\nap1#", "", {"\r"}},
      {"a command ending in a carriage return gets no second line end",
       {bytes("show time\r\n10:00\r\nap1#")}, "show time\r", "#", std::nullopt, "show time\r\n10:00\r\nap1#", "",
       {"show time\r"}},
      {"the limit is tested only when a receive fails", {silence, silence, bytes("ap1#")}, "show x", "ap1#",
       std::nullopt, "", "Timeout while running command: show x (20)", {"show x\r", "\n"}},
      {"a given timeout replaces the session's", {silence, bytes("ap1#")}, "show x", "ap1#", 10, "",
       "Timeout while running command: show x (10)", {"show x\r"}},
      {"fsck gets its own limit whatever is given",
       {silence, silence, silence, silence, silence, silence, silence, silence, silence, silence, silence, silence,
        silence, bytes("ap1#")},
       "fsck flash:", "ap1#", 10, "", "Timeout while running command: fsck flash: (180)",
       {"fsck flash:\r", "\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n"}},
      {"a closed channel ends the command", {bytes("partial"), end}, "show x", "ap1#", std::nullopt, "",
       "The session to the AP was closed while running command: show x", {"show x\r"}},
      {"an empty ending returns at once", {bytes("ap1#")}, "", "", std::nullopt, "", "", {"\r"}},
  };
  for (const auto& c : cases) {
    // Whole steps only, because the result holds all that had been received when the prompt was
    // seen. Byte by byte, the first script would stop at "ap1#" without the blanks and line end
    // its expected text has.
    for (std::size_t piece : {std::size_t(4096)}) {
      SCOPED_TRACE(c.what);
      run_form(c, piece, [](Channel& ch, const FormCase& fc) {
        return marrik::ssh_timed_command(ch, fc.command, fc.until, fc.timeout, ap_form());
      });
    }
  }
}

// The result is cut at the ending, and what the drain reads, such as "rest#", is discarded. An
// ended connection fails only at the drain because the read before it hands out the leftover
// "partial" as a normal result; the next read raises the transport's own error.
TEST(TimedTelnetForm, Rules) {
  const FormCase cases[] = {
      {"read until the ending, then drain to the next #", {bytes("show x\r\nout ap1#"), bytes("rest#"), silence},
       "show x", "ap1#", std::nullopt, "show x\r\nout ap1#", "", {"show x\n"}},
      {"an ending that does not arrive in time fails the command", {bytes("partial"), silence}, "show x", "ap1#", 1,
       "", "Timeout while running command: show x (1)", {"show x\n"}},
      {"a connection that ended fails at the drain", {bytes("partial"), end}, "show x", "ap1#", std::nullopt, "",
       "fake connection closed", {"show x\n"}},
      {"prompts left by earlier line ends are not the reply of a command that shows",
       {bytes("\r\nap1#\r\nap1#"), bytes("show x\r\nout ap1#"), silence}, "show x", "ap1#", std::nullopt,
       "show x\r\nout ap1#", "", {"show x\n"}, true},
      {"nor is the output of a command sent without waiting",
       {bytes("debug dfs x on\r\nap1#"), bytes("show x\r\nout ap1#"), silence}, "show x", "ap1#", std::nullopt,
       "show x\r\nout ap1#", "", {"show x\n"}, true},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(piece) + " bytes at a time");
      run_form(c, piece, [](Channel& ch, const FormCase& fc) {
        return marrik::telnet_timed_command(ch, fc.command, fc.until, fc.timeout, ap_form());
      });
    }
  }
}

// A long reply cut into two sends at every byte position, each form reading it through
// the receive sizes it uses: the reply is found whole however the cut falls on the
// ending, on its trailing blanks or, after stray prompts, on the command's echo.
TEST(TimedForms, AReplySplitAtEveryPositionIsReadTheSame) {
  std::string body;
  for (int i = 0; body.size() < 2500; ++i) body += "line " + std::to_string(i) + " of the output\r\n";
  const std::string stray = "\r\nap1#\r\n";
  const std::string reply = "show x\r\n" + body + "ap1#  \r\n";
  const std::size_t ending = reply.find("ap1#") + 4;  // just past the prompt
  for (bool after_stray : {false, true}) {
    const std::string sent = (after_stray ? stray : "") + reply;
    for (std::size_t cut = 0; cut <= sent.size(); ++cut) {
      SCOPED_TRACE((after_stray ? "after stray prompts, cut at " : "cut at ") + std::to_string(cut));
      // The SSH form stops at the first receive (at most 1,024 bytes, never across
      // the cut) whose text so far ends in the prompt and blanks; the rest stays unread.
      const std::size_t prompt_end = sent.size() - reply.size() + ending;
      // Walks through the receives as the SSH form makes them. Without stray prompts and with the
      // cut at 2,519, they end at 1,024, 2,048 and 2,519, so one trailing blank is in the result.
      // With the cut at 1,000 they end at 1,000, 2,024 and 3,048, and the whole reply is.
      std::size_t stop = 0;
      while (stop < prompt_end) stop = stop < cut ? std::min(stop + 1024, cut) : stop + 1024;
      // The last step can count past the end of what was sent, hence the minimum. Taking off the
      // length of the stray part turns the position into one within the reply.
      const std::string ssh_expected = reply.substr(0, std::min(stop, sent.size()) - (sent.size() - reply.size()));
      FormCase c{"", {bytes(sent.substr(0, cut)), bytes(sent.substr(cut)), silence}, "show x", "ap1#", std::nullopt,
                 ssh_expected, "", {"show x\r"}, after_stray};
      // A cut at either end leaves one of the two sends empty; that one is dropped, so the script
      // is the whole text in one send and then silence.
      if (cut == 0 || cut == sent.size()) c.script.erase(c.script.begin() + (cut == 0 ? 0 : 1));
      run_form(c, 4096, [](Channel& ch, const FormCase& fc) {
        return marrik::ssh_timed_command(ch, fc.command, fc.until, fc.timeout, ap_form());
      });
      // The Telnet form cuts right behind the prompt, so its result is the same for every cut, and
      // it ends the command with a newline instead of a carriage return.
      c.result = reply.substr(0, ending);
      c.sent = {"show x\n"};
      run_form(c, 4096, [](Channel& ch, const FormCase& fc) {
        return marrik::telnet_timed_command(ch, fc.command, fc.until, fc.timeout, ap_form());
      });
    }
  }
}

// A pager and "abort" get a newline and a lower-case (y/n) gets "y", but a capital (y/N) gets
// nothing, so it can serve as the ending of the command that raises it. The lists of sends also
// hold each form to one answer per question, though over Telnet the answered question stays in the
// gathered text.
TEST(AnsweringForms, PagersAndQuestionsOverBothTransports) {
  const auto& wlc = marrik::kFirstGenerationController;
  const FormCase ssh_cases[] = {
      {"pager and question answered, chunk by chunk",
       {bytes("1\r\n--More-- or (q)uit"), bytes("2\r\nSure? (y/n)"), bytes("\r\nDone.\r\n(wlc) >")}, "clear stats",
       " >", std::nullopt, "1\r\n--More-- or (q)uit2\r\nSure? (y/n)\r\nDone.\r\n(wlc) >", "",
       {"clear stats\n", "\n", "y\n"}},
      {"\"abort\" anywhere in a chunk gets a newline", {bytes("Type abort to stop\r\n"), bytes("(wlc) >")}, "x", " >",
       std::nullopt, "Type abort to stop\r\n(wlc) >", "", {"x\n", "\n"}},
      {"a capital (y/N) is left to the caller", {bytes("Start? (y/N)")}, "transfer upload start", "(y/N)",
       std::nullopt, "Start? (y/N)", "", {"transfer upload start\n"}},
      {"silence gets a newline", {silence, bytes("(wlc) >")}, "x", " >", std::nullopt, "(wlc) >", "",
       {"x\n", "\n"}},
      {"a closed channel ends the command", {bytes("half"), end}, "x", " >", std::nullopt, "",
       "The session to the WLC was closed while running command: x", {"x\n"}},
  };
  for (const auto& c : ssh_cases) {
    SCOPED_TRACE(c.what);
    // Whole steps only, since this form judges the output chunk by chunk. The Telnet form below
    // works on the gathered text and is run at every piece size.
    run_form(c, 4096, [&](Channel& ch, const FormCase& fc) {
      return marrik::ssh_answering_command(ch, wlc, fc.command, fc.until, "wlc1");
    });
  }
  const FormCase telnet_cases[] = {
      {"pager and question answered in the accumulated text",
       {bytes("1\r\n--More-- or (q)uit"), bytes("2\r\nSure? (y/n)"), bytes("\r\nDone.\r\n(wlc) >"), silence},
       "clear stats", " >", std::nullopt, "1\r\n--More-- or (q)uit2\r\nSure? (y/n)\r\nDone.\r\n(wlc) >", "",
       {"clear stats\n", "\n", "y\n"}},
  };
  for (const auto& c : telnet_cases) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(piece) + " bytes at a time");
      run_form(c, piece, [&](Channel& ch, const FormCase& fc) {
        return marrik::telnet_answering_command(ch, wlc, fc.command, fc.until, "wlc1");
      });
    }
  }
  // The error names the device and the transport.
  FakeTransport t({end});
  Channel ch(t);
  try {
    marrik::ssh_answering_command(ch, wlc, "x", " >", "wlc1");
    ADD_FAILURE() << "no error";
  } catch (const DeviceError& e) {
    EXPECT_EQ(e.device(), "wlc1");
    EXPECT_EQ(e.transport(), "fake");
  }
}

}  // namespace
