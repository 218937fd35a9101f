// The simulated APs' uploads against real file servers (support/file_servers.hpp):
// over a real Telnet or SSH session, each copy, redirect, core copy and archive
// must deliver the right bytes under the right name to the server's folder, and
// every way a transfer fails must answer "Error" (or the timeout text) and keep the
// file on the AP. The commands go out with their dialogue answers typed ahead in the
// same write, as a fast client sends them.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "support/file_servers.hpp"
#include "support/test_support.hpp"
#include "tools/devsim/ap_command_table.hpp"
#include "tools/devsim/fleet.hpp"
#include "tools/devsim/lab.hpp"
#include "tools/devsim/raw_telnet_client.hpp"
#include "tools/devsim/ssh_shell_client.hpp"

namespace devsim {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::FtpServer;
using testsupport::TftpServer;

constexpr const char* ftp_password = "pa:ss@w";  // ":" and "@" in a password

Lab::Devices fleet() {
  auto document = nlohmann::json::parse(R"({
    "defaults": {"telnet": 0, "ssh": 0, "start_enabled": true, "password": "lab-pw"},
    "devices": [
      {"name": "t-vorsk", "kind": "vorsk", "address": "127.60.0.1",
       "ap": {"transfer_limit_ms": 1500,
              "flash_files": [{"name": "event.r0", "size": 3000},
                              {"name": "event.r1", "content": "first line\nsecond line\n"},
                              {"name": "event.r2", "upload_fault": "error"},
                              {"name": "event.r3", "upload_fault": "timeout"},
                              {"name": "boot.log", "size": 700}],
              "ram_files": [{"name": "apcfg.dat", "size": 600}, {"name": "sbc_trace_r1.bin", "size": 513}]},
       "faults": {"hang_up_in_dialogue": ["copy flash:/boot", "delete  flash:/boot.log"]}},
      {"name": "t-tillo", "kind": "tillo", "address": "127.60.0.2",
       "ap": {"transfer_limit_ms": 1500,
              "core_files": [{"name": "t-tillo_core-wtpd_0303.tgz", "size": 5000}],
              "ram_files": [{"name": "tlcfg.db"}, {"name": "sbc_r1_0001.bin", "size": 1100},
                            {"name": "sbc_r1_0002.bin", "content": "radar"}]}}
    ]})");
  return std::move(parse_fleet(document).devices);
}

// One logged-in session to an AP, over Telnet or SSH, at the "#" prompt.
class Session {
 public:
  Session(const Device& d, bool ssh) : prompt_(d.prompt + "#") {
    if (ssh) {
      ssh_ = std::make_unique<SshShellClient>(d.address, *d.ssh_port);
      if (!ssh_->login(d.user, d.password)) throw std::runtime_error("password refused");
      ssh_->open_shell();
    } else {
      telnet_ = std::make_unique<RawTelnetClient>(d.address, *d.telnet_port);
      read_until("Username: ");
      send(d.user + "\r\n");
      read_until("Password: ");
      send(d.password + "\r\n");
    }
    read_until(prompt_);
  }
  void send(const std::string& text) { ssh_ ? ssh_->send(text) : telnet_->send(text); }
  std::string read_until(const std::string& text, std::chrono::milliseconds limit = 15s) {
    return ssh_ ? ssh_->read_until(text, limit) : telnet_->read_until(text, limit);
  }
  bool closed_within(std::chrono::milliseconds limit) {
    return ssh_ ? ssh_->closed_within(limit) : telnet_->closed_within(limit);
  }
  // Sends the command and `answers` empty answers in one write; returns everything up
  // to the prompt after the last answer, without the echoed command line.
  std::string run(const std::string& command, int answers = 0) {
    send(command + "\r" + std::string(static_cast<std::size_t>(answers), '\r'));
    std::string all;
    for (int i = 0; i < answers; ++i) all += read_until("? ");
    all += read_until(prompt_);
    return all.substr(all.find('\n') + 1);
  }

 private:
  std::string prompt_;
  std::unique_ptr<SshShellClient> ssh_;
  std::unique_ptr<RawTelnetClient> telnet_;
};

using base::contains;

std::string pattern(const std::string& name, std::size_t size) {
  return ap_file_content(ApFile{name, static_cast<long long>(size), UploadFault::None, std::nullopt});
}

// The members of a tar file as the system's tar unpacks them: name -> content.
std::map<std::string, std::string> unpack(const fs::path& archive) {
  testsupport::TempDir out;
  auto r = testsupport::run_process({"/bin/tar", "-xf", archive.string(), "-C", out.path().string()}, out.path(), "",
                                    std::chrono::seconds(20));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::map<std::string, std::string> members;
  for (const auto& e : fs::directory_iterator(out.path())) members[e.path().filename()] = testsupport::read_file(e.path());
  return members;
}

class Transfers : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    tftp_ = new TftpServer();
    ftp_ = new FtpServer(std::vector<testsupport::FtpUser>{{"anonymous@kelvarro", ""}, {"up", ftp_password}});
    lab_ = new Lab(fleet());
  }
  static void TearDownTestSuite() {
    delete lab_;
    delete ftp_;
    delete tftp_;
  }
  Session session(const std::string& name) { return Session(lab_->device(name), GetParam()); }
  // The lines the device received in its latest session.
  static std::vector<std::string> latest_lines(const std::string& name) {
    const long session = lab_->device(name).sessions;
    std::vector<std::string> lines;
    for (const auto& e : lab_->transcript().entries(name))
      if (e.session == session) lines.push_back(e.line);
    return lines;
  }
  // The servers finish writing what they received on their own time, after the AP has
  // its answer: a file is read once it is there and its size has held for half a
  // second, measured by the clock, so that a loaded machine's slow polls do not count
  // as quiet time (waiting a minute at the most).
  static void settle(const fs::path& path) {
    using Clock = std::chrono::steady_clock;
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    std::uintmax_t last = 0;
    auto held_since = Clock::now();
    while (Clock::now() < give_up) {
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(path, ec);
      if (ec || size == 0 || size != last) {
        last = ec ? 0 : size;
        held_since = Clock::now();
      } else if (Clock::now() - held_since >= std::chrono::milliseconds(500)) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static std::string served(const fs::path& folder, const std::string& name) {
    settle(folder / name);
    return fs::exists(folder / name) ? testsupport::read_file(folder / name) : "<missing>";
  }

  static TftpServer* tftp_;
  static FtpServer* ftp_;
  static Lab* lab_;
};
TftpServer* Transfers::tftp_ = nullptr;
FtpServer* Transfers::ftp_ = nullptr;
Lab* Transfers::lab_ = nullptr;

INSTANTIATE_TEST_SUITE_P(Transports, Transfers, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "ssh" : "telnet"); });

TEST_P(Transfers, FlashFilesArriveWithTheirBytesAndStayOnFlash) {
  const std::string t = GetParam() ? "s" : "t";  // the two transports write different files
  struct Case {
    std::string file, url_start;
    bool ftp;
    std::string content;
  };
  const std::vector<Case> cases{
      {"event.r0", "tftp://127.0.0.1///", false, pattern("event.r0", 3000)},
      {"event.r1", "ftp://anonymous@kelvarro@127.0.0.1///", true, "first line\nsecond line\n"},
      {"event.r0", "ftp://up:" + std::string(ftp_password) + "@127.0.0.1///", true, pattern("event.r0", 3000)},
  };
  Session s = session("t-vorsk");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url_start);
    const std::string target = t + "-" + std::to_string(&c - cases.data()) + "_" + c.file;
    const std::string reply = s.run("copy flash:/" + c.file + " " + c.url_start + target, 2);
    EXPECT_FALSE(contains(reply, "Error")) << reply;
    EXPECT_FALSE(contains(reply, ftp_password)) << reply;
    EXPECT_EQ(served(c.ftp ? ftp_->folder() : tftp_->folder(), target), c.content);
    // The answers typed ahead were taken one per question, in turn.
    auto lines = latest_lines("t-vorsk");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"copy flash:/" + c.file + " " + c.url_start + target, "", ""}));
  }
  const std::string listing = s.run("dir flash:");
  EXPECT_TRUE(contains(listing, "event.r0") && contains(listing, "event.r1")) << listing;
}

TEST_P(Transfers, RedirectSendsTheOutput) {
  const std::string t = GetParam() ? "s" : "t";
  Session s = session("t-vorsk");
  std::string shown = s.run("show version");
  shown = shown.substr(0, shown.rfind('\n') + 1);  // up to the prompt's line
  std::string expected;
  for (char c : shown)
    if (c != '\r') expected += c;

  EXPECT_EQ(s.run("show version | redirect tftp://127.0.0.1///" + t + "-show-version.log"), "t-vorsk#");
  EXPECT_EQ(served(tftp_->folder(), t + "-show-version.log"), expected);
  const std::string reply =
      s.run("show version | redirect ftp://up:" + std::string(ftp_password) + "@127.0.0.1///" + t + "-v.log");
  EXPECT_EQ(reply, "t-vorsk#");
  EXPECT_EQ(served(ftp_->folder(), t + "-v.log"), expected);
}

TEST_P(Transfers, ArchivesAndCoresArrive) {
  const std::string t = GetParam() ? "s" : "t";
  {
    Session s = session("t-vorsk");
    std::string reply = s.run("archive tar /create tftp://127.0.0.1///" + t + "-ram.tar ram:");
    EXPECT_TRUE(contains(reply, "Archive complete")) << reply;
    settle(tftp_->folder() / (t + "-ram.tar"));
    EXPECT_EQ(unpack(tftp_->folder() / (t + "-ram.tar")),
              (std::map<std::string, std::string>{{"apcfg.dat", pattern("apcfg.dat", 600)},
                                                  {"sbc_trace_r1.bin", pattern("sbc_trace_r1.bin", 513)}}));
  }
  Session s = session("t-tillo");
  // A core file keeps its name in the folder the command names ("//" and all).
  fs::create_directory(tftp_->folder() / (t + "-cores"));
  std::string reply = s.run("copy cores t-tillo_core-wtpd_0303.tgz tftp 127.0.0.1//" + t + "-cores//");
  EXPECT_TRUE(contains(reply, "Upload complete")) << reply;
  EXPECT_EQ(served(tftp_->folder() / (t + "-cores"), "t-tillo_core-wtpd_0303.tgz"),
            pattern("t-tillo_core-wtpd_0303.tgz", 5000));

  // The DFS trace upload as the poller builds it from the offered command.
  const std::string offered = s.run("test spectrum collect all");
  ASSERT_TRUE(contains(offered, "'copy cores dfs_traces.tgz ...'")) << offered;
  const std::string name = t + "-20261215_1010-t-tillo_OVN-T4100I-E.tgz";
  reply = s.run("copy cores dfs_traces.tgz tftp: 127.0.0.1///" + name);
  EXPECT_TRUE(contains(reply, "Upload complete")) << reply;
  settle(tftp_->folder() / name);
  EXPECT_EQ(unpack(tftp_->folder() / name),
            (std::map<std::string, std::string>{{"sbc_r1_0001.bin", pattern("sbc_r1_0001.bin", 1100)},
                                                {"sbc_r1_0002.bin", "radar"}}));
  EXPECT_TRUE(contains(s.run("show flash cores"), "t-tillo_core-wtpd_0303.tgz"));
}

// The TFTP server of the tests serves IPv4 only; the FTP one shows the bracketed form.
TEST_P(Transfers, BracketedIpv6Server) {
  const std::string t = GetParam() ? "s" : "t";
  FtpServer ftp6(std::vector<testsupport::FtpUser>{{"anonymous@kelvarro", ""}}, "::1");
  Session s = session("t-vorsk");
  const std::string reply = s.run("copy flash:/event.r1 ftp://anonymous@kelvarro@[::1]///" + t + "-v6", 2);
  EXPECT_FALSE(contains(reply, "Error")) << reply;
  EXPECT_EQ(served(ftp6.folder(), t + "-v6"), "first line\nsecond line\n");
}

TEST_P(Transfers, FailuresAnswerErrorSendNothingAndKeepTheFile) {
  const std::string t = std::string(GetParam() ? "s" : "t") + "-failed";
  struct Case {
    std::string what, command;
    int answers;
    std::string expect;  // in the reply
    bool error;          // "Error" in the reply
  };
  const std::vector<Case> cases{
      {"nothing listens (TFTP)", "copy flash:/event.r0 tftp://127.0.0.9///" + t + "-a", 2, "Timeout", true},
      {"nothing listens (FTP)", "copy flash:/event.r0 ftp://u:pw@127.0.0.9///" + t + "-b", 2, "onnect", true},
      {"wrong FTP password", "copy flash:/event.r0 ftp://up:wrong-pw@127.0.0.1///" + t + "-c", 2, "(", true},
      {"not on loopback", "copy flash:/event.r0 tftp://192.0.2.1///" + t + "-d", 2, "loopback", true},
      {"refused by the AP", "copy flash:/event.r2 tftp://127.0.0.1///" + t + "-e", 2, "%Error writing", true},
      {"timed out on the AP", "copy flash:/event.r3 tftp://127.0.0.1///" + t + "-f", 2, "timeout", false},
      {"redirect, nothing listens", "show version | redirect ftp://127.0.0.9///" + t + "-g", 0, "%Error writing", true},
      {"core, nothing listens", "copy cores x tftp 127.0.0.9///", 0, "no core file", true},
  };
  Session s = session("t-vorsk");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = s.run(c.command, c.answers);
    EXPECT_TRUE(contains(reply, c.expect)) << reply;
    EXPECT_EQ(contains(reply, "Error"), c.error) << reply;
    EXPECT_FALSE(contains(reply, "wrong-pw") || contains(reply, ":pw@")) << reply;
  }
  for (const fs::path& folder : {tftp_->folder(), ftp_->folder()})
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_FALSE(e.path().filename().string().starts_with(t)) << e.path();
  const std::string listing = s.run("dir flash:");
  for (const char* name : {"event.r0", "event.r2", "event.r3"}) EXPECT_TRUE(contains(listing, name)) << listing;
}

TEST_P(Transfers, HangUpInDialogueClosesAtTheFirstAnswer) {
  const std::string t = GetParam() ? "s" : "t";
  for (const std::string& command : {"copy flash:/boot.log tftp://127.0.0.1///" + t + "-boot.log",
                                    std::string("delete flash:/boot.log")}) {
    SCOPED_TRACE(command);
    Session s = session("t-vorsk");
    s.send(command + "\r");
    EXPECT_TRUE(s.read_until("? ").ends_with("? "));
    // The session stays until the question is answered.
    EXPECT_FALSE(s.closed_within(300ms));
    s.send("\r");
    EXPECT_TRUE(s.closed_within(5s));
  }
  EXPECT_FALSE(fs::exists(tftp_->folder() / (t + "-boot.log")));
  Session s = session("t-vorsk");
  EXPECT_TRUE(contains(s.run("dir flash:"), "boot.log"));
}

}  // namespace
}  // namespace devsim
