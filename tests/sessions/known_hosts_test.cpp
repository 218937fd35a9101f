// SSH host keys checked against the in-memory known-hosts table, over real connections
// to the lab: first contact recorded once however many connections race for it, a
// changed or revoked key refused, entries written by OpenSSH's own tools (plain,
// "[host]:port" and hashed) accepted without a line added, files that cannot be read or
// written, HostKeys of different files and policies side by side in one process, and a
// connection given none refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "devsim/lab_fixtures.hpp"
#include "marrik/ssh.hpp"
#include "support/test_support.hpp"
#include "tools/devsim/lab.hpp"

namespace fs = std::filesystem;
using devsim::Device;
using devsim::Lab;
using devsim::testing::make_device;
using devsim::testing::stub_options;
using marrik::HostKeyPolicy;
using testsupport::read_file;

namespace {

// A P-256 key no lab device has: the host is on record, with another key type.
const std::string kOtherTypeKey =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBCIiwbK7bVNwN2jNCAsUuZDksYqPczNKtiWbtbRhzV"
    "f/JYklfBnILTF7fAeeDG3GoL3naRtgwlD7dU5x34bJOKE=";

// An OpenSSH tool found on the PATH, as the process runner wants a full path.
fs::path tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return fs::path(dir) / name;
  return name;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Devices named d0, d1, ... at 127.91.<subnet>.1, .2, ...; SSH on port 22 unless
// `port22` is off (then a port the system picks), no Telnet.
Lab::Devices devices(int subnet, int count, bool port22 = true) {
  Lab::Devices out;
  for (int i = 0; i < count; ++i) {
    auto d = make_device("d" + std::to_string(i), "127.91." + std::to_string(subnet) + "." + std::to_string(i + 1));
    d->telnet_port.reset();
    if (port22) d->ssh_port = 22;
    out.push_back(std::move(d));
  }
  return out;
}

class KnownHosts : public testing::Test {
 protected:
  testsupport::TempDir dir;
  fs::path file = dir / "known_hosts";

  // The host keys the fixture's connections use; a new object reads its file afresh.
  std::shared_ptr<marrik::HostKeys> keys;

  void SetUp() override { use(file, HostKeyPolicy::AcceptNew); }

  void use(const fs::path& path, HostKeyPolicy policy) {
    keys = std::make_shared<marrik::HostKeys>(policy, path.string());
  }

  // Connects and logs in under the given host keys; the error's text, empty on success.
  static std::string connect_with(const std::shared_ptr<marrik::HostKeys>& host_keys, const Device& d) {
    try {
      marrik::SshClient client(marrik::SshConnectOptions{.host = d.address,
                                                         .port = *d.ssh_port,
                                                         .user = d.user,
                                                         .password = d.password,
                                                         .connect_limit = std::chrono::seconds(10),
                                                         .host_keys = host_keys});
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::string connect(const Device& d) const { return connect_with(keys, d); }

  // Each connection in a thread of its own, all started together; their errors.
  std::vector<std::string> connect_all(const std::vector<const Device*>& targets) const {
    std::vector<std::string> errors(targets.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < targets.size(); ++i) threads.emplace_back([&, i] { errors[i] = connect(*targets[i]); });
    for (auto& t : threads) t.join();
    return errors;
  }

  std::string refused(const Device& d, const std::string& why) const {
    return "SSH to " + d.address + ":22: the host key of " + d.address + " " + why + " (known hosts file " +
           file.string() + "); connection refused";
  }
};

TEST_F(KnownHosts, FirstContactIsRecordedOnceWhateverTheRace) {
  Lab one(devices(1, 1), stub_options());
  const Device& d = one.device("d0");
  std::vector<const Device*> same(32, &d);
  for (const auto& e : connect_all(same)) EXPECT_EQ(e, "");
  EXPECT_EQ(read_file(file), d.address + " " + one.host_key("d0") + "\n");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Many new hosts, three connections each, all at once; the first host is known.
  Lab many(devices(2, 16, false), stub_options());
  std::vector<const Device*> targets;
  for (int round = 0; round < 3; ++round)
    for (const auto& dev : many.devices()) targets.push_back(dev.get());
  targets.push_back(&d);
  for (const auto& e : connect_all(targets)) EXPECT_EQ(e, "");
  auto lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 17u) << read_file(file);
  EXPECT_EQ(lines[0], d.address + " " + one.host_key("d0"));
  std::sort(lines.begin() + 1, lines.end());
  std::vector<std::string> expected;
  for (const auto& dev : many.devices())
    expected.push_back("[" + dev->address + "]:" + std::to_string(*dev->ssh_port) + " " + many.host_key(dev->name));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
}

TEST_F(KnownHosts, ChangedOrRevokedKeysAreRefused) {
  Lab lab(devices(3, 3), stub_options());
  const Device &rotated = lab.device("d0"), &other_type = lab.device("d1"), &revoked = lab.device("d2");
  testsupport::write_file(file, other_type.address + " " + kOtherTypeKey + "\n" +  //
                                    "@revoked " + revoked.address + " " + lab.host_key("d2") + "\n" + revoked.address +
                                    " " + lab.host_key("d2") + "\n");
  use(file, HostKeyPolicy::AcceptNew);
  ASSERT_EQ(connect(rotated), "");
  const std::string recorded = read_file(file);
  lab.rotate_host_key("d0");
  for (auto policy : {HostKeyPolicy::AcceptNew, HostKeyPolicy::Strict}) {
    SCOPED_TRACE(int(policy));
    use(file, policy);
    EXPECT_EQ(connect(rotated), refused(rotated, "has changed"));
    // Recorded with another key type only: the key exchange still agrees on the
    // device's own key, which is then no match.
    EXPECT_EQ(connect(other_type), refused(other_type, "has changed"));
    EXPECT_EQ(connect(revoked), refused(revoked, "is revoked"));
  }
  EXPECT_EQ(read_file(file), recorded);

  // A new host under strict is refused and not written; unchecked, anything goes.
  Lab fresh(devices(4, 1), stub_options());
  use(file, HostKeyPolicy::Strict);
  const Device& unknown = fresh.device("d0");
  EXPECT_EQ(connect(unknown),
            "SSH to " + unknown.address + ":22: the host key of " + unknown.address +
                " is not known (known hosts file " + file.string() +
                ") and ssh_host_key_policy is strict; connection refused: add the host's key to " + file.string() +
                " (for example with one run under ssh_host_key_policy = accept-new), or use accept-new");
  use(file, HostKeyPolicy::Off);
  for (const Device* d : {&rotated, &other_type, &revoked, &unknown}) EXPECT_EQ(connect(*d), "") << d->address;
  EXPECT_EQ(read_file(file), recorded);
}

// ssh-keyscan's entries for a device on port 22 and one on another port, read first as
// written and then hashed by ssh-keygen: every connection is accepted, even under
// strict, and nothing is added to the file.
TEST_F(KnownHosts, EntriesOfOpenSshToolsAreRead) {
  Lab::Devices two = devices(5, 1);
  auto moved = make_device("p", "127.91.5.2");
  moved->telnet_port.reset();
  two.push_back(std::move(moved));
  Lab lab(std::move(two), stub_options());
  const Device &on22 = lab.device("d0"), &elsewhere = lab.device("p");

  std::string scanned;
  for (const Device* d : {&on22, &elsewhere}) {
    auto r = testsupport::run_process({tool("ssh-keyscan"), "-p", std::to_string(*d->ssh_port), d->address}, dir.path(),
                                      "", std::chrono::seconds(30));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    scanned += r.out;
  }
  ASSERT_NE(scanned.find(on22.address + " " + lab.host_key("d0")), std::string::npos) << scanned;
  ASSERT_NE(
      scanned.find("[" + elsewhere.address + "]:" + std::to_string(*elsewhere.ssh_port) + " " + lab.host_key("p")),
      std::string::npos)
      << scanned;
  testsupport::write_file(file, scanned);

  auto all_accepted = [&] {
    const std::string before = read_file(file);
    for (auto policy : {HostKeyPolicy::Strict, HostKeyPolicy::AcceptNew}) {
      use(file, policy);  // read afresh
      EXPECT_EQ(connect(on22), "");
      EXPECT_EQ(connect(elsewhere), "");
    }
    EXPECT_EQ(read_file(file), before);
  };
  {
    SCOPED_TRACE("plain");
    all_accepted();
  }
  auto hashed = testsupport::run_process({tool("ssh-keygen"), "-H", "-f", file.string()}, dir.path());
  ASSERT_EQ(hashed.exit_status, 0) << hashed.err;
  const std::string text = read_file(file);
  ASSERT_EQ(text.find("127.91.5."), std::string::npos) << text;
  ASSERT_NE(text.find("|1|"), std::string::npos) << text;
  {
    SCOPED_TRACE("hashed");
    all_accepted();
  }
}

TEST_F(KnownHosts, FilesThatCannotBeReadOrWrittenFailTheConnection) {
  Lab lab(devices(6, 1), stub_options());
  const Device& d = lab.device("d0");
  const std::string peer = "SSH to " + d.address + ":22: ";

  fs::create_directory(dir / "a_folder");
  use(dir / "a_folder", HostKeyPolicy::AcceptNew);
  EXPECT_EQ(connect(d),
            peer + "cannot check the host key: cannot read " + (dir / "a_folder").string() + ": Is a directory");

  const fs::path nowhere = dir / "missing" / "known_hosts";
  use(nowhere, HostKeyPolicy::AcceptNew);
  EXPECT_EQ(connect(d), peer + "cannot record the host key in " + nowhere.string() + ": No such file or directory");
  EXPECT_EQ(connect(d), peer + "cannot record the host key in " + nowhere.string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(nowhere));

  // Once the folder is there the host is recorded.
  fs::create_directory(dir / "missing");
  EXPECT_EQ(connect(d), "");
  EXPECT_EQ(read_file(nowhere), d.address + " " + lab.host_key("d0") + "\n");
}

// What one process-wide setting could not give: HostKeys of their own files and
// policies, used by connections on many threads at once, each keeping to its own.
TEST_F(KnownHosts, HostKeysOfOtherFilesAndPoliciesDoNotMeet) {
  Lab lab(devices(7, 2), stub_options());
  const Device &a = lab.device("d0"), &b = lab.device("d1");
  const std::string a_line = a.address + " " + lab.host_key("d0") + "\n";
  // Strict on a file that knows only a; accept-new on no file yet; off on a file whose
  // keys for both are wrong.
  const fs::path strict_file = dir / "strict", new_file = dir / "accept_new", off_file = dir / "off";
  testsupport::write_file(strict_file, a_line);
  const std::string wrong = a.address + " " + kOtherTypeKey + "\n" + b.address + " " + kOtherTypeKey + "\n";
  testsupport::write_file(off_file, wrong);
  auto strict = std::make_shared<marrik::HostKeys>(HostKeyPolicy::Strict, strict_file.string());
  auto accept_new = std::make_shared<marrik::HostKeys>(HostKeyPolicy::AcceptNew, new_file.string());
  auto off = std::make_shared<marrik::HostKeys>(HostKeyPolicy::Off, off_file.string());

  struct Attempt {
    std::shared_ptr<marrik::HostKeys> keys;
    const Device* device;
    std::string failure;  // found in the error's text; empty: connected
  };
  const std::string not_known = " is not known (known hosts file " + strict_file.string() + ")";
  std::vector<Attempt> attempts;
  for (int round = 0; round < 4; ++round) {
    attempts.push_back({strict, &a, ""});
    attempts.push_back({strict, &b, "the host key of " + b.address + not_known});
    attempts.push_back({accept_new, &a, ""});
    attempts.push_back({accept_new, &b, ""});
    attempts.push_back({off, &a, ""});
    attempts.push_back({off, &b, ""});
  }
  std::vector<std::string> errors(attempts.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < attempts.size(); ++i)
      threads.emplace_back([&, i] { errors[i] = connect_with(attempts[i].keys, *attempts[i].device); });
  }
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    SCOPED_TRACE(i);
    if (attempts[i].failure.empty())
      EXPECT_EQ(errors[i], "");
    else
      EXPECT_NE(errors[i].find(attempts[i].failure), std::string::npos) << errors[i];
  }
  EXPECT_EQ(read_file(strict_file), a_line);
  auto recorded = lines_of(read_file(new_file));
  std::sort(recorded.begin(), recorded.end());
  std::vector<std::string> expected{a.address + " " + lab.host_key("d0"), b.address + " " + lab.host_key("d1")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recorded, expected);
  EXPECT_EQ(read_file(off_file), wrong);
}

// A connection that was given no host-key check is refused before it reaches the
// device, rather than taking any key.
TEST_F(KnownHosts, AConnectionWithoutHostKeysIsRefused) {
  Lab lab(devices(8, 1), stub_options());
  const Device& d = lab.device("d0");
  EXPECT_EQ(connect_with(nullptr, d), "SSH to " + d.address + ":22: no host-key check set");
  EXPECT_EQ(d.sessions.load(), 0);
}

}  // namespace
