// The verbose echo belongs to the session's connection policy: two sessions of one
// process, one with it on and one without, each echo or keep quiet by their own
// policy, over both kinds of session and both transports' command forms.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "marrik/ap_session.hpp"
#include "marrik/wlc_session.hpp"
#include "support/fake_transport.hpp"

namespace {

using testsupport::FakeTransport;
using Steps = std::vector<FakeTransport::Step>;

FakeTransport::Step bytes(std::string b) { return FakeTransport::bytes(std::move(b)); }

// The informational lines printed while it lives.
class PrintedLines {
 public:
  PrintedLines() {
    base::set_line_destination([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~PrintedLines() { base::set_line_destination({}); }
  PrintedLines(const PrintedLines&) = delete;
  PrintedLines& operator=(const PrintedLines&) = delete;

  // How many printed lines hold the text.
  int holding(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// An AP over the given mode that answers "show marker" with a text naming itself.
std::unique_ptr<marrik::ApSession> ap_session(const std::string& name, const std::string& mode, bool verbose) {
  const std::string prompt = name + "#";
  Steps steps;
  if (mode == "ssh") {
    steps = {bytes(prompt), bytes("inventory\r\n" + prompt), bytes("clock\r\n" + prompt),
             bytes("term len 0\r\n" + prompt), bytes("debug capwap con cli\r\n" + prompt)};
  } else {
    // Privileged at once, then the prompt again for the enable step.
    steps = {bytes(prompt),           bytes(prompt), FakeTransport::silence(), bytes("term len 0\r\n" + prompt),
             FakeTransport::silence(), bytes("debug capwap con cli\r\n" + prompt), FakeTransport::silence()};
  }
  steps.push_back(bytes("show marker\r\nmarker of " + name + "\r\n" + prompt));
  if (mode == "telnet") steps.push_back(FakeTransport::silence());
  auto ap = std::make_shared<marrik::Ap>(marrik::ApParams{.hostname = name, .mode = mode});
  return std::make_unique<marrik::ApSession>(ap, std::make_unique<FakeTransport>(steps), marrik::SessionTiming{},
                                             marrik::ConnectionPolicy{.verbose = verbose});
}

TEST(VerboseEcho, EachSessionFollowsItsOwnPolicy) {
  for (const char* mode : {"ssh", "telnet"}) {
    SCOPED_TRACE(mode);
    PrintedLines printed;
    auto loud = ap_session("loud", mode, true);
    auto quiet = ap_session("quiet", mode, false);
    loud->sendcommand("show marker", "loud#");
    quiet->sendcommand("show marker", "quiet#");
    EXPECT_EQ(printed.holding("marker of loud"), 1);
    EXPECT_EQ(printed.holding("marker of quiet"), 0);
  }

  // The first generation's session, its login dialogue included.
  PrintedLines printed;
  for (bool verbose : {true, false}) {
    const std::string name = verbose ? "wlc-loud" : "wlc-quiet";
    auto wlc = std::make_shared<marrik::Wlc>(marrik::WlcParams{.hostname = name, .mode = "ssh"});
    marrik::WlcSession s(wlc, std::make_unique<FakeTransport>(Steps{bytes("(" + name + ") >"),
                                                                    bytes("show sysinfo\r\n(" + name + ") >")}),
                         true, marrik::ConnectionPolicy{.verbose = verbose});
  }
  EXPECT_EQ(printed.holding("(wlc-loud) >"), 2);  // the login's chunk and the reply
  EXPECT_EQ(printed.holding("(wlc-quiet) >"), 0);
}

}  // namespace
