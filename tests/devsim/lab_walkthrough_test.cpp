// The lab end to end with the real device shells: for every device kind, over Telnet
// (raw socket) and over SSH (libssh), a plain client walks the login and enable
// dialogues, switches paging off and reads the kind's version command, and the
// device's transcript shows what was sent. Then clients that misbehave against the
// real shells: the lab serves on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/devsim/fleet.hpp"
#include "tools/devsim/lab.hpp"
#include "tools/devsim/raw_telnet_client.hpp"
#include "tools/devsim/ssh_shell_client.hpp"

namespace devsim {
namespace {

using namespace std::chrono_literals;

Lab::Devices six_kinds() {
  auto document = nlohmann::json::parse(R"({
    "defaults": {"user": "op", "password": "walk-pw", "enable_password": "walk-en", "telnet": 0, "ssh": 0},
    "devices": [
      {"name": "w-gen1", "kind": "gen1", "address": "127.77.5.1"},
      {"name": "w-gen2", "kind": "gen2", "address": "127.77.5.2"},
      {"name": "w-vorsk", "kind": "vorsk", "address": "127.77.5.3", "model": "OVN-V2210I-E"},
      {"name": "w-tillo", "kind": "tillo", "address": "127.77.5.4", "model": "OVN-T4100I-E"},
      {"name": "w-tillo-qca", "kind": "tillo_qca", "address": "127.77.5.5", "model": "OVN-T4150I-E"},
      {"name": "w-tillo-bcm", "kind": "tillo_bcm", "address": "127.77.5.6", "model": "OVN-T6250E-B"}
    ]})");
  return std::move(parse_fleet(document).devices);
}

// The two plain clients behind one face: send text, read up to a string.
struct Client {
  virtual ~Client() = default;
  virtual void send(const std::string& text) = 0;
  virtual std::string read_until(const std::string& text) = 0;
};

struct TelnetClient : Client {
  RawTelnetClient raw;
  TelnetClient(const Device& d) : raw(d.address, *d.telnet_port) {}
  void send(const std::string& text) override { raw.send(text); }
  std::string read_until(const std::string& text) override { return raw.read_until(text, 10s); }
};

struct SshClient : Client {
  SshShellClient ssh;
  SshClient(const Device& d) : ssh(d.address, *d.ssh_port) {
    if (!ssh.login(d.user, d.password)) throw std::runtime_error("password refused");
    ssh.open_shell();
  }
  void send(const std::string& text) override { ssh.send(text); }
  std::string read_until(const std::string& text) override { return ssh.read_until(text, 10s); }
};

struct Walk {
  const char* device;
  bool ssh;
};

void PrintTo(const Walk& w, std::ostream* os) { *os << w.device << (w.ssh ? " over SSH" : " over Telnet"); }

class Walkthrough : public ::testing::TestWithParam<Walk> {
 protected:
  static void SetUpTestSuite() { lab_ = new Lab(six_kinds()); }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }
  static Lab* lab_;
};
Lab* Walkthrough::lab_ = nullptr;

INSTANTIATE_TEST_SUITE_P(
    AllKinds, Walkthrough,
    ::testing::Values(Walk{"w-gen1", false}, Walk{"w-gen1", true}, Walk{"w-gen2", false}, Walk{"w-gen2", true},
                      Walk{"w-vorsk", false}, Walk{"w-vorsk", true}, Walk{"w-tillo", false}, Walk{"w-tillo", true},
                      Walk{"w-tillo-qca", false}, Walk{"w-tillo-qca", true}, Walk{"w-tillo-bcm", false},
                      Walk{"w-tillo-bcm", true}),
    [](const auto& info) {
      std::string name = std::string(info.param.device).substr(2) + (info.param.ssh ? "_ssh" : "_telnet");
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

TEST_P(Walkthrough, LoginEnableAndVersion) {
  const Walk& walk = GetParam();
  Device& d = lab_->device(walk.device);
  std::unique_ptr<Client> client;
  if (walk.ssh) client = std::make_unique<SshClient>(d);
  else client = std::make_unique<TelnetClient>(d);

  std::vector<std::string> commands;
  if (d.kind == DeviceKind::Gen1Controller) {
    // The first generation asks for the user again inside the SSH shell too.
    client->read_until("User: ");
    client->send(d.user + "\n");
    client->read_until("Password:");
    client->send(d.password + "\n");
    const std::string prompt = d.prompt + " >";
    client->read_until(prompt);
    client->send("config paging disable\n");
    client->read_until(prompt);
    client->send("show sysinfo\n");
    EXPECT_NE(client->read_until(prompt).find(d.version), std::string::npos);
    commands = {"config paging disable", "show sysinfo"};
  } else {
    // The poller ends SSH command lines with "\r" for these kinds, Telnet ones with "\n".
    const std::string eol = walk.ssh ? "\r" : "\n";
    if (!walk.ssh) {
      client->read_until("Username: ");
      client->send(d.user + "\n");
      client->read_until("Password: ");
      client->send(d.password + "\n");
    }
    client->read_until(d.prompt + ">");
    client->send("enable" + eol);
    client->read_until("Password: ");
    client->send(d.enable_password + "\n");
    const std::string prompt = d.prompt + "#";
    client->read_until(prompt);
    client->send("term len 0" + eol);
    client->read_until(prompt);
    client->send("show version" + eol);
    std::string version = client->read_until(prompt);
    EXPECT_NE(version.find(is_ap(d.kind) ? d.model : d.version), std::string::npos) << version;
    commands = {"enable", d.enable_password, "term len 0", "show version"};
  }

  const long session = d.sessions;  // the walks run one after another: this one is the latest
  std::vector<std::string> received;
  for (const auto& e : lab_->transcript().entries(d.name))
    if (e.session == session) {
      EXPECT_EQ(e.transport, walk.ssh ? "ssh" : "telnet");
      received.push_back(e.line);
    }
  ASSERT_GE(received.size(), commands.size());
  EXPECT_EQ(std::vector<std::string>(received.end() - commands.size(), received.end()), commands);
}

// Abrupt disconnects at every stage, garbage and an oversized line against the real
// shells; afterwards the same device still walks through a normal login. A device may
// well hang up on such a client half way (a failed login does that), so the client's
// own errors are part of the game; what counts is that the lab serves on.
TEST(WalkthroughMisbehaviour, LabServesOnAfterAbuse) {
  Lab lab(six_kinds());
  Device& ap = lab.device("w-vorsk");
  Device& wlc = lab.device("w-gen1");
  const std::string garbage = std::string("\x00\x01\x1b[2J\xff\xf4\xff\xfd", 10) + std::string(3000, '\x80');
  const std::string huge_line(4 << 20, 'x');
  auto abuse = [](auto&& steps) {
    try {
      steps();
    } catch (const std::runtime_error&) {
    }
  };
  for (Device* d : {&ap, &wlc}) {
    SCOPED_TRACE(d->name);
    abuse([&] {  // gone in the middle of the login dialogue
      RawTelnetClient c(d->address, *d->telnet_port);
      c.read_until(":");  // "User: " or "Username: "
      c.send("op");
      c.abort();
    });
    abuse([&] {  // garbage, then an oversized line
      RawTelnetClient c(d->address, *d->telnet_port);
      c.send(garbage);
      c.send(huge_line);
      c.send("\n");
    });
    abuse([&] {
      SshShellClient c(d->address, *d->ssh_port);
      if (!c.login(d->user, d->password)) throw std::runtime_error("refused");
      c.open_shell();
      c.send(garbage);
      c.send(huge_line + "\r");
    });
    abuse([&] {  // gone after the key exchange, before logging in
      SshShellClient c(d->address, *d->ssh_port);
    });
  }
  ASSERT_TRUE(lab.wait_idle(60s));

  SshShellClient c(ap.address, *ap.ssh_port);
  ASSERT_TRUE(c.login(ap.user, ap.password));
  c.open_shell();
  c.read_until(ap.prompt + ">");
  c.send("show version\r");
  EXPECT_NE(c.read_until(ap.prompt + ">", 10s).find(ap.model), std::string::npos);
}

}  // namespace
}  // namespace devsim
