// The lab as a whole: binding (and naming what cannot be bound), refusing devices,
// transcripts in memory and as JSON lines, stopping with sessions still open, and
// the accounting that benchmarks rely on.
#include "tools/devsim/lab.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "devsim/lab_fixtures.hpp"
#include "support/test_support.hpp"
#include "tools/devsim/lab_error.hpp"
#include "tools/devsim/raw_telnet_client.hpp"
#include "tools/devsim/ssh_shell_client.hpp"

namespace devsim {
namespace {

using testing::make_device;
using testing::one_device;
using testing::stub_options;
using namespace std::chrono_literals;

std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Lab, PortInUseIsNamedWithDeviceAddressAndPort) {
  Lab first(one_device(make_device("holder", "127.77.3.1")), stub_options());
  std::uint16_t taken = *first.device("holder").telnet_port;

  auto d = make_device("late", "127.77.3.1");
  d->telnet_port = taken;
  try {
    Lab second(one_device(std::move(d)), stub_options());
    FAIL() << "bound a port that is in use";
  } catch (const LabError& e) {
    std::string what = e.what();
    EXPECT_EQ(e.device(), "late");
    EXPECT_NE(what.find("127.77.3.1:" + std::to_string(taken)), std::string::npos) << what;
    EXPECT_NE(what.find("in use"), std::string::npos) << what;
  }
  // The failed lab released what it had bound: the first still serves.
  RawTelnetClient c("127.77.3.1", taken);
  EXPECT_EQ(c.read_until("stub> ").substr(6), "stub> ");
}

TEST(Lab, BadDevicesAreRefusedByName) {
  struct Case {
    std::string name, address, expected;
  };
  for (const Case& c : std::vector<Case>{{"a/b", "127.77.3.2", "plain file name"},
                                         {"..", "127.77.3.2", "plain file name"},
                                         {"x", "localhost", "not an IP address"},
                                         {"y", "192.0.2.300", "not an IP address"}}) {
    SCOPED_TRACE(c.name);
    try {
      Lab lab(one_device(make_device(c.name, c.address)), stub_options());
      ADD_FAILURE() << "accepted";
    } catch (const LabError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
  Lab::Devices twins;
  twins.push_back(make_device("twin", "127.77.3.3"));
  twins.push_back(make_device("twin", "127.77.3.4"));
  EXPECT_THROW(Lab(std::move(twins), stub_options()), LabError);
  EXPECT_THROW(Lab(one_device(make_device("z", "127.77.3.5")), stub_options()).device("nobody"), LabError);
}

TEST(Lab, DevicesWithoutAServiceDoNotListenOnIt) {
  auto d = make_device("only-ssh", "127.77.3.6");
  d->telnet_port.reset();
  Lab lab(one_device(std::move(d)), stub_options());
  EXPECT_FALSE(lab.device("only-ssh").telnet_port);
  EXPECT_NE(*lab.device("only-ssh").ssh_port, 0);
}

TEST(Lab, RefusingDeviceAcceptsThenClosesAtOnce) {
  auto d = make_device("refuser", "127.77.3.7");
  d->refuse_connections = true;
  Lab lab(one_device(std::move(d)), stub_options());
  Device& device = lab.device("refuser");

  RawTelnetClient telnet(device.address, *device.telnet_port);
  // Not a byte, not even the Telnet offer: the end of the stream comes first.
  EXPECT_THROW(telnet.read_some(5s), std::runtime_error);
  EXPECT_ANY_THROW(SshShellClient(device.address, *device.ssh_port));
  EXPECT_EQ(device.sessions, 2);
  EXPECT_TRUE(lab.transcript().lines("refuser").empty());
}

TEST(Lab, TranscriptsAreKeptInOrderAndWrittenAsJsonLines) {
  testsupport::TempDir dir;
  auto options = stub_options();
  options.state_dir = dir.path();
  // Lines of an earlier run do not mix with this one's.
  std::filesystem::create_directories(dir / "transcripts");
  testsupport::write_file(dir / "transcripts" / "old.jsonl", "{}\n");

  Lab lab(one_device(make_device("scribe", "127.77.3.8")), options);
  Device& device = lab.device("scribe");
  {
    RawTelnetClient telnet(device.address, *device.telnet_port);
    telnet.send("show version\r\nshow \"clock\"\r\n\xff\xff\xfe\n");
    telnet.read_until("got:\xff\xff\xfe");
  }
  {
    SshShellClient ssh(device.address, *device.ssh_port);
    ASSERT_TRUE(ssh.login("admin", "s3cret"));
    ssh.open_shell();
    ssh.send("show sysinfo\n");
    ssh.read_until("got:show sysinfo");
  }
  EXPECT_EQ(lab.transcript().lines("scribe"),
            (std::vector<std::string>{"show version", "show \"clock\"", "\xff\xfe", "show sysinfo"}));
  EXPECT_EQ(lab.transcript().entries("scribe").back().session, 2);

  auto lines = file_lines(dir / "transcripts" / "scribe.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"device":"scribe","transport":"telnet","session":1,"line":"show version"})");
  EXPECT_EQ(lines[1], R"({"device":"scribe","transport":"telnet","session":1,"line":"show \"clock\""})");
  // Bytes that are no UTF-8 are shown as U+FFFD, so the file stays valid JSON.
  EXPECT_EQ(nlohmann::json::parse(lines[2])["line"], "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(lines[3], R"({"device":"scribe","transport":"ssh","session":2,"line":"show sysinfo"})");
  EXPECT_FALSE(std::filesystem::exists(dir / "transcripts" / "old.jsonl"));
}

TEST(Lab, StopEndsOpenSessionsOfBothTransports) {
  Lab lab(one_device(make_device("busy", "127.77.3.9")), stub_options());
  Device& device = lab.device("busy");
  RawTelnetClient telnet(device.address, *device.telnet_port);
  telnet.read_until("stub> ");
  SshShellClient ssh(device.address, *device.ssh_port);
  ASSERT_TRUE(ssh.login("admin", "s3cret"));
  ssh.open_shell();
  ssh.read_until("stub> ");
  RawTelnetClient mid_handshake(device.address, *device.ssh_port);
  mid_handshake.read_until("\r\n");  // the banner: the lab has taken the connection
  EXPECT_EQ(lab.live_connections(), 3u);

  lab.stop();
  EXPECT_EQ(lab.live_connections(), 0u);
  EXPECT_TRUE(telnet.closed_within(5s));
  EXPECT_TRUE(ssh.closed_within(5s));
  EXPECT_TRUE(mid_handshake.closed_within(5s));
  EXPECT_ANY_THROW(RawTelnetClient(device.address, *device.telnet_port));
  lab.stop();  // a second stop (and the destructor's) does nothing
}

TEST(Lab, CountsItsOwnCpuTime) {
  Lab lab(one_device(make_device("worker", "127.77.3.10")), stub_options());
  auto before = lab.cpu_time();
  {
    SshShellClient ssh("127.77.3.10", *lab.device("worker").ssh_port);
    ASSERT_TRUE(ssh.login("admin", "s3cret"));
  }
  ASSERT_TRUE(lab.wait_idle(10s));
  // A key exchange costs the server well over a microsecond of CPU.
  EXPECT_GT(lab.cpu_time() - before, 1us);
}

}  // namespace
}  // namespace devsim
