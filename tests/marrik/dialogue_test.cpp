// The login and enable dialogues of the controllers and the AP over a
// scripted transport: which rules each transport's dialogue follows (accumulated text
// over Telnet, each chunk alone over SSH), what is sent in which order, and the
// failures, with the error kind of the session naming device and transport.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "marrik/ap_session.hpp"
#include "marrik/nexar_session.hpp"
#include "marrik/wlc_session.hpp"
#include "marrik/session_error.hpp"
#include "support/fake_transport.hpp"

namespace {

using testsupport::FakeTransport;
using Steps = std::vector<FakeTransport::Step>;

FakeTransport::Step bytes(std::string b) { return FakeTransport::bytes(std::move(b)); }
const FakeTransport::Step silence = FakeTransport::silence();
const FakeTransport::Step end = FakeTransport::end();

// User, password and enable password all differ, so the list of sends shows which one was given at
// which prompt. The mode decides which transport's rules the session follows.
std::shared_ptr<marrik::Ap> ap_record(const std::string& mode) {
  return std::make_shared<marrik::Ap>(marrik::ApParams{
      .hostname = "ap1", .ipaddr = "10.0.0.5", .mode = mode, .ap_user = "u", .ap_pasw = "pw", .ap_enable = "en"});
}

// Five password prompts, with the user prompt back after each of the first four. Nothing follows
// the fifth, so the session has to give up there instead of asking for enable a sixth time.
Steps refused_enable() {
  Steps s{bytes("ap1>")};
  for (int i = 0; i < 5; ++i) {
    s.push_back(bytes("Password: "));
    if (i < 4) s.push_back(bytes("ap1>"));
  }
  return s;
}

// The constructor runs the whole dialogue, so a script covers everything from the first prompt to
// the opening commands. Over SSH "Pass" and "word: " are judged one by one and neither is a
// prompt, so the wait runs out after 15 seconds; over Telnet "Userna" and "me: " join into one.
// Reaching "#" also differs: SSH then asks for inventory and clock, while Telnet sends "enable"
// even to a shell that is already privileged.
TEST(ApDialogues, OverEachTransportsRules) {
  struct Case {
    const char* what;
    const char* mode;
    Steps script;
    std::vector<std::string> sent;
    std::string failure;
  };
  const Case cases[] = {
      {"ssh: user prompt, enable password; at \"#\" inventory and clock, then the opening commands", "ssh",
       {bytes("ap1>"), bytes("Password: "), bytes("ap1#"), bytes("inventory\r\nap1#"), bytes("clock\r\nap1#"),
        bytes("term len 0\r\nap1#"), bytes("debug capwap con cli\r\nap1#")},
       {"enable\n", "en\n", "show inventory\r", "show clock\r", "term len 0\r", "debug capwap con cli\r"}, ""},
      {"ssh: a shell that starts privileged is asked for inventory and clock first", "ssh",
       {bytes("ap1#"), bytes("inventory\r\nap1#"), bytes("clock\r\nap1#"), bytes("ap1#"), bytes("ap1#")},
       {"show inventory\r", "show clock\r", "term len 0\r", "debug capwap con cli\r"}, ""},
      {"ssh: an enable prompt in two chunks is not recognised", "ssh",
       {bytes("ap1>"), bytes("Pass"), bytes("word: "), silence}, {"enable\n"}, "fake: timed out after 15000 ms"},
      {"ssh: a refused enable password is given five times", "ssh", refused_enable(),
       {"enable\n", "en\n", "enable\n", "en\n", "enable\n", "en\n", "enable\n", "en\n", "enable\n", "en\n"},
       "Incorrect enable password."},
      {"ssh: a connection closed in the dialogue", "ssh", {bytes("ap1>"), end}, {"enable\n"},
       "AP ap1: the connection was closed during login"},
      {"telnet: login, enable from the user prompt, opening commands", "telnet",
       {bytes("Username: "), bytes("Password:"), bytes("ap1>"), bytes("Password:"), bytes("ap1#"), silence,
        bytes("term len 0\r\nap1#"), silence, bytes("debug capwap con cli\r\nap1#"), silence},
       {"u\n", "pw\n", "enable\n", "en\n", "enable\n", "term len 0\n", "debug capwap con cli\n"}, ""},
      {"telnet: a prompt in pieces is found in the accumulated text", "telnet",
       {bytes("Userna"), bytes("me: "), bytes("ap1"), bytes("#"), bytes("ap1#"), silence, bytes("term len 0\r\nap1#"),
        silence,
        bytes("debug capwap con cli\r\nap1#"), silence},
       {"u\n", "enable\n", "term len 0\n", "debug capwap con cli\n"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fake = std::make_unique<FakeTransport>(c.script);
    // The session takes over the fake, so this reference is good only while the session lives.
    // That is why the sends are compared inside the try block: when the constructor throws, the
    // fake is gone before the handler runs.
    FakeTransport& t = *fake;
    std::string failure;
    try {
      marrik::ApSession s(ap_record(c.mode), std::move(fake));
      EXPECT_EQ(s.enable_status, 1);
      EXPECT_EQ(s.describe(), "<fake session>");
      EXPECT_EQ(t.sent, c.sent);
      s.close();
    } catch (const marrik::ApSessionException& e) {
      failure = e.what();
      EXPECT_EQ(e.device(), "ap1");
      EXPECT_EQ(e.transport(), "fake");
    } catch (const marrik::DeviceError& e) {
      failure = e.what();  // the transport's own failure, passed up unchanged
      EXPECT_EQ(e.transport(), "fake");
    }
    // A successful login leaves this empty, so the comparison also catches a case that should have
    // failed and did not.
    EXPECT_EQ(failure, c.failure);
  }
}

// Only the controller's own exception type is caught, so an error of another kind leaves the test
// body and fails it. The message names the device by kind and host name.
TEST(NexarDialogues, FailuresAreTheControllersKind) {
  auto nexar = std::make_shared<marrik::Nexar>(marrik::NexarParams{
      .hostname = "core", .ipaddr = "10.0.0.2", .mode = "ssh", .wlc_user = "u", .wlc_pasw = "pw", .wlc_enable = "en"});
  try {
    marrik::NexarSession s(nexar, std::make_unique<FakeTransport>(Steps{bytes("core>"), end}));
    ADD_FAILURE() << "no failure";
  } catch (const marrik::NexarSessionException& e) {
    EXPECT_EQ(std::string(e.what()), "Nexar core: the connection was closed during login");
    EXPECT_EQ(e.device(), "core");
    EXPECT_EQ(e.transport(), "fake");
  }
}

// Over Telnet "Us" and "er: " are joined before they are compared. A user name and password are
// accepted as an answer three times; the fourth password prompt ends the login with an error
// instead of a further try. After login the session asks for sysinfo, which is why that command is
// last among the sends.
TEST(WlcDialogues, LoginInsideTheShellOverEachTransport) {
  struct Case {
    const char* what;
    const char* mode;
    Steps script;
    std::vector<std::string> sent;  // when logged in
    std::string failure;            // empty: logged in, and the system name was read
  };
  const std::string sysinfo = "show sysinfo\r\nSystem Name...................... wlc9\r\n(wlc9) >";
  const Case cases[] = {
      {"telnet: user and password asked in the shell, the text gathered across pieces", "telnet",
       {bytes("(wlc9)\r\nUs"), bytes("er: "), bytes("Password:"), bytes("(wlc9) >"), bytes(sysinfo), silence},
       {"u\n", "pw\n", "show sysinfo\n"}, ""},
      {"telnet: asked for the password a fourth time, the login is refused", "telnet",
       {bytes("User: "), bytes("Password:"), bytes("User: "), bytes("Password:"), bytes("User: "), bytes("Password:"),
        bytes("User: "), bytes("Password:")},
       {}, "WLC wlc9 (10.0.0.9): login refused"},
      {"ssh: each chunk judged by how it ends", "ssh",
       {bytes("User: "), bytes("Password:"), bytes("(wlc9) >"), bytes(sysinfo), silence},
       {"u\n", "pw\n", "show sysinfo\n"},
       ""},
      {"ssh: a connection closed in the dialogue", "ssh", {bytes("User: "), end}, {},
       "WLC wlc9 (10.0.0.9): the connection was closed during login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto wlc = std::make_shared<marrik::Wlc>(marrik::WlcParams{
        .hostname = "wlc9", .ipaddr = "10.0.0.9", .username = "u", .password = "pw", .mode = c.mode});
    // Whole steps at a time, because over SSH each chunk is judged by how it ends and a smaller
    // piece would change what the dialogue sees.
    auto fake = std::make_unique<FakeTransport>(c.script, 4096);
    FakeTransport& t = *fake;
    try {
      marrik::WlcSession s(wlc, std::move(fake));
      // Reached only after a successful login, so a case that expects a failure is reported here.
      EXPECT_EQ(c.failure, "") << "logged in";
      EXPECT_EQ(wlc->hostname, "wlc9");
      EXPECT_EQ(t.sent, c.sent);
    } catch (const marrik::DeviceError& e) {
      EXPECT_EQ(std::string(e.what()), c.failure);
      EXPECT_EQ(e.device(), "wlc9");
      EXPECT_EQ(e.transport(), "fake");  // the session, and with it the fake, is gone
    }
  }
}

}  // namespace
