// The lab's SSH side against the libssh client: password authentication and its
// counting, the pty and shell requests, refused exec, host keys that persist across
// runs and rotate, and clients that misbehave during the handshake.
#include <gtest/gtest.h>

#include "devsim/lab_fixtures.hpp"
#include "support/test_support.hpp"
#include "tools/devsim/lab.hpp"
#include "tools/devsim/lab_error.hpp"
#include "tools/devsim/raw_telnet_client.hpp"
#include "tools/devsim/ssh_shell_client.hpp"

namespace devsim {
namespace {

using testing::make_device;
using testing::one_device;
using testing::stub_options;
using namespace std::chrono_literals;

struct SshLab : ::testing::Test {
  Lab lab{one_device(make_device("s1", "127.77.2.1")), stub_options()};
  Device& device = lab.device("s1");

  SshShellClient connect() { return SshShellClient(device.address, *device.ssh_port); }
};

TEST_F(SshLab, PasswordLoginOpensAShellWithThePtyAsked) {
  auto client = connect();
  ASSERT_TRUE(client.login("admin", "s3cret"));
  client.open_shell();
  client.read_until("stub> ");
  client.send("show version\n");
  EXPECT_EQ(client.read_until("stub> "), "got:show version\r\nstub> ");

  auto pty = lab.pty_request("s1");
  ASSERT_TRUE(pty);
  EXPECT_EQ(pty->term, "vt100");
  EXPECT_EQ(pty->columns, 80);
  EXPECT_EQ(pty->rows, 24);
  EXPECT_EQ(device.password_attempts, 1);
  auto entries = lab.transcript().entries("s1");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].transport, "ssh");
  EXPECT_EQ(entries[0].session, 1);
  EXPECT_EQ(entries[0].line, "show version");
}

TEST_F(SshLab, WrongPasswordsAreCountedAndTheThirdEndsTheConnection) {
  auto client = connect();
  EXPECT_FALSE(client.login("admin", "nope"));
  EXPECT_FALSE(client.login("someone", "s3cret"));
  EXPECT_FALSE(client.login("admin", ""));
  // The device has hung up: even the right password gets nowhere now.
  EXPECT_ANY_THROW(client.login("admin", "s3cret"));
  EXPECT_EQ(device.password_attempts, 3);
}

TEST(SshLabFaults, RejectPasswordRefusesEvenTheRightOne) {
  auto d = make_device("s3", "127.77.2.7");
  d->reject_password = true;
  Lab lab(one_device(std::move(d)), stub_options());
  SshShellClient client("127.77.2.7", *lab.device("s3").ssh_port);
  EXPECT_FALSE(client.login("admin", "s3cret"));
  EXPECT_EQ(lab.device("s3").password_attempts, 1);
}

TEST_F(SshLab, ExecIsRefusedButTheConnectionCarriesOn) {
  auto client = connect();
  ASSERT_TRUE(client.login("admin", "s3cret"));
  EXPECT_FALSE(client.request_exec("show version"));
  EXPECT_TRUE(lab.transcript().lines("s1").empty());
}

TEST_F(SshLab, DeviceHangingUpClosesTheChannel) {
  auto client = connect();
  ASSERT_TRUE(client.login("admin", "s3cret"));
  client.open_shell();
  client.read_until("stub> ");
  client.send("quit\n");
  EXPECT_TRUE(client.closed_within(5s));
}

// Each misbehaviour ends only its own connection; afterwards the device still serves
// a proper client and no connection thread is left behind.
TEST_F(SshLab, MisbehavingClientsDoNotHurtTheLab) {
  {  // not SSH at all
    RawTelnetClient raw(device.address, *device.ssh_port);
    raw.send("GET / HTTP/1.0\r\n\r\n" + std::string(5000, '\x07'));
    EXPECT_TRUE(raw.closed_within(5s));
  }
  {  // a proper banner, then junk in place of the key exchange
    RawTelnetClient raw(device.address, *device.ssh_port);
    raw.read_until("\r\n");
    raw.send("SSH-2.0-Junk\r\n" + std::string(70000, '\xee'));
    EXPECT_TRUE(raw.closed_within(5s));
  }
  {  // gone at once, with a reset
    RawTelnetClient raw(device.address, *device.ssh_port);
    raw.abort();
  }
  {  // gone in the middle of the key exchange
    RawTelnetClient raw(device.address, *device.ssh_port);
    raw.read_until("\r\n");
    raw.send("SSH-2.0-Quitter\r\n");
    raw.abort();
  }
  {  // gone after logging in, and in the middle of the shell
    auto client = connect();
    ASSERT_TRUE(client.login("admin", "s3cret"));
  }
  {
    auto client = connect();
    ASSERT_TRUE(client.login("admin", "s3cret"));
    client.open_shell();
    client.send("half a line");
  }
  {
    auto client = connect();
    ASSERT_TRUE(client.login("admin", "s3cret"));
    client.open_shell();
    client.send("still here\n");
    EXPECT_EQ(client.read_until("got:still here"), "stub> got:still here");
  }
  EXPECT_TRUE(lab.wait_idle(10s));
}

TEST(SshLabLimits, SilentClientIsDroppedAfterTheWaitLimit) {
  auto options = stub_options();
  options.ssh_wait_limit = 1s;
  Lab lab(one_device(make_device("s2", "127.77.2.2")), options);
  RawTelnetClient raw("127.77.2.2", *lab.device("s2").ssh_port);
  raw.read_until("\r\n");  // the device's banner; the client never says a word
  EXPECT_TRUE(raw.closed_within(20s));
  EXPECT_TRUE(lab.wait_idle(5s));
}

// A fixed port: the known-hosts entry names it, and it must be the same in every run.
struct HostKeyRun {
  explicit HostKeyRun(const std::filesystem::path& state) {
    auto d = make_device("k1", "127.77.2.3");
    d->ssh_port = 42203;
    d->telnet_port.reset();
    auto options = stub_options();
    options.state_dir = state;
    lab = std::make_unique<Lab>(one_device(std::move(d)), options);
  }
  SshShellClient connect(const std::filesystem::path& known_hosts) const {
    return SshShellClient("127.77.2.3", 42203, SshClientOptions{10s, known_hosts});
  }
  std::unique_ptr<Lab> lab;
};

TEST(SshHostKeys, KeptAcrossRunsAndSeenAsChangedAfterRotation) {
  testsupport::TempDir dir;
  auto known_hosts = dir / "known_hosts";
  std::string first_key;
  {
    HostKeyRun run(dir / "state");
    auto client = run.connect(known_hosts);
    EXPECT_EQ(client.known_host_state(), SSH_KNOWN_HOSTS_UNKNOWN);
    client.remember_host();
    first_key = client.server_key();
    EXPECT_EQ(first_key, run.lab->host_key("k1"));
    EXPECT_TRUE(first_key.starts_with("ssh-ed25519 "));
  }
  ASSERT_TRUE(std::filesystem::exists(dir / "state" / "hostkeys" / "k1.key"));
  {
    HostKeyRun run(dir / "state");
    auto client = run.connect(known_hosts);
    EXPECT_EQ(client.known_host_state(), SSH_KNOWN_HOSTS_OK);
    EXPECT_EQ(client.server_key(), first_key);

    run.lab->rotate_host_key("k1");
    auto after = run.connect(known_hosts);
    EXPECT_EQ(after.known_host_state(), SSH_KNOWN_HOSTS_CHANGED);
    EXPECT_NE(after.server_key(), first_key);
    // A connection made before the rotation keeps working with its key.
    ASSERT_TRUE(client.login("admin", "s3cret"));
  }
  {  // the rotated key is the one kept
    HostKeyRun run(dir / "state");
    EXPECT_EQ(run.connect(known_hosts).known_host_state(), SSH_KNOWN_HOSTS_CHANGED);
    EXPECT_NE(run.lab->host_key("k1"), first_key);
  }
}

TEST(SshHostKeys, EachDeviceHasItsOwnKey) {
  Lab::Devices devices;
  devices.push_back(make_device("k2", "127.77.2.4"));
  devices.push_back(make_device("k3", "127.77.2.5"));
  Lab lab(std::move(devices), stub_options());
  EXPECT_NE(lab.host_key("k2"), lab.host_key("k3"));
}

TEST(SshHostKeys, UnreadableKeyFileIsNamed) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "hostkeys");
  testsupport::write_file(dir / "hostkeys" / "k4.key", "not a key\n");
  auto options = stub_options();
  options.state_dir = dir.path();
  try {
    Lab lab(one_device(make_device("k4", "127.77.2.6")), options);
    FAIL() << "a broken key file was accepted";
  } catch (const LabError& e) {
    EXPECT_EQ(e.device(), "k4");
    EXPECT_NE(std::string(e.what()).find("k4.key"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace devsim
