// A fleet of hundreds of APs behind two controllers, one AP in ten misbehaving in one of
// the lab's fault classes, half of them reached over Telnet and half over SSH, polled
// two hundred at a time with every AP stage on. The same
// fleet without faults is polled first: every AP the faults leave alone must get the
// same document and report rows byte for byte (run time masked), and every faulty AP
// must end the way its fault makes it end, counted under its own summary key.
// KELVARRO_FAULT_FLEET_APS sets the fleet's size (300 by default; bench/fault_fleet.sh
// runs it with 2,000).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "base/text.hpp"
#include "e2e/site.hpp"
#include "support/file_servers.hpp"
#include "tools/devsim/fleet.hpp"

using namespace e2e;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kConcurrent = 200;
// The time limits decide how some faulty APs end (a silent or endless command ends at
// the command time-out, a silent Telnet login at the login's own 60 s prompt limit,
// endless SSH output at the device deadline), and healthy work must never reach them,
// however loaded the machine: a healthy Vorsk AP over Telnet needs about 20 s and a
// command well under a second on an idle one, and many times that under a sanitizer at
// a load of dozens. So both are far beyond what healthy work takes (the deadline also
// beyond the login limit); the faulty APs only wait longer for them.
constexpr int kApTimeout = 30;  // seconds per command; the 4 MiB reply must fit easily
constexpr int kDeadline = 240;  // seconds per device
const std::string kFaultCommand = "show radio summary";
const std::string kEnd = "</run>\n\n";  // how every whole document ends

int fleet_aps() {
  const char* v = std::getenv("KELVARRO_FAULT_FLEET_APS");
  const int n = v ? std::atoi(v) : 0;
  return n >= 20 ? n : 300;
}

devsim::FleetPlan plan_of(int aps, bool faulty) {
  devsim::FleetPlan plan;
  plan.gen1_controllers = 0;
  plan.gen2_controllers = 2;
  plan.aps_per_controller = aps / 2;
  plan.password = "lab-pass";
  plan.enable_password = "lab-pass";
  plan.faulty_every = faulty ? 10 : 0;
  plan.fault_command = kFaultCommand;
  return plan;
}

// How a faulty AP ends: failed under `failure` (a summary key), or ("") its work runs
// through and its failed commands are counted under `counted`; what its document is.
enum class Doc { Same, SameUpToTheFault, Utf8Replaced, Utf8Split, Huge, Any };
struct Ending {
  std::string failure;
  std::vector<std::string> counted;
  Doc doc = Doc::Same;
};

// {name} stands for the AP's name, {addr} for its address, {hosts} for the known-hosts file.
Ending ending_of(const std::string& fault_class, bool ssh) {
  const std::string closed = "telnet connection to {addr}:23 closed";
  const std::string timeout =
      "AP cmd error: Timeout while running command: " + kFaultCommand + " (" + std::to_string(kApTimeout) + ")";
  const std::string deadline = "AP connection error: device deadline passed";
  if (fault_class == "refused_connection")
    return {"AP connection error: " +
                (ssh ? "SSH to {addr}:22: connection failed: Socket error: Connection reset by peer" : closed),
            {}, Doc::Any};
  if (fault_class == "wrong_password")
    return {"AP connection error: " + (ssh ? "SSH to {addr}:22: authentication failed: Access denied for 'password'. "
                                            "Authentication that can continue: password"
                                          : closed),
            {}, Doc::Any};
  if (fault_class == "refused_enable") return {"AP connection error: Incorrect enable password.", {}, Doc::Any};
  // A silent Telnet login ends at the login's own 60 s prompt limit, well inside the deadline.
  if (fault_class == "silent_at_login")
    return {ssh ? "AP connection error: SSH to {addr}: timed out after 15.000000 s waiting for data"
                : "AP connection error: AP {name} ({addr}): no prompt within 60 s",
            {},
            Doc::Any};
  if (fault_class == "silent_in_poll") return {"", {timeout}, Doc::SameUpToTheFault};
  if (fault_class == "close_mid_output")
    return {"",
            {"AP cmd error: " + (ssh ? "The session to the AP was closed while running command: " + kFaultCommand
                                     : closed)},
            Doc::SameUpToTheFault};
  if (fault_class == "endless_output")
    return ssh ? Ending{deadline, {}, Doc::SameUpToTheFault} : Ending{"", {timeout}, Doc::SameUpToTheFault};
  if (fault_class == "invalid_utf8") return {"", {}, Doc::Utf8Replaced};
  if (fault_class == "split_utf8") return {"", {}, Doc::Utf8Split};
  if (fault_class == "changed_host_key")
    return ssh ? Ending{"AP connection error: SSH to {addr}:22: the host key of {addr} has changed (known hosts file "
                        "{hosts}); connection refused",
                        {}, Doc::Any}
               : Ending{};
  if (fault_class == "huge_output") return {"", {}, Doc::Huge};
  if (fault_class == "upload_failure") return {"", {"Upload error (VORSK) (event.r0)"}, Doc::Same};
  return {};  // slow_drip: the same document, only slower; flash: see the reports
}

std::string filled(std::string text, const std::string& name, const std::string& addr, const std::string& hosts) {
  text = base::replace_all(text, "{name}", name);
  text = base::replace_all(text, "{addr}", addr);
  return base::replace_all(text, "{hosts}", hosts);
}

// A connection the device closes at once ends the SSH handshake with a reset or with a
// plain end, whichever the timing gives: both are the same failure.
std::string same_failure(const std::string& key) {
  return base::replace_all(key, "Socket error: disconnected", "Socket error: Connection reset by peer");
}

std::string masked(const std::string& doc) {
  static const std::regex time(R"(timestamp='[^']*')");
  return std::regex_replace(doc, time, "timestamp='T'");
}

std::string without(std::string text, const std::string& part) { return base::replace_all(text, part, ""); }

std::string up_to_the_fault(const std::string& doc) {
  return doc.substr(0, doc.find("<cmd string='" + kFaultCommand + "'>"));
}

// The rows of the day's CSV report whose file name ends with `tail`, by AP name.
std::map<std::string, std::string> report_rows(const fs::path& day, const std::string& tail) {
  std::map<std::string, std::string> rows;
  for (const auto& e : fs::directory_iterator(day)) {
    const std::string n = e.path().filename().string();
    if (n.size() < tail.size() || n.compare(n.size() - tail.size(), tail.size(), tail) != 0) continue;
    for (const auto& line : base::split_lines(read_file(e.path()))) rows[line.substr(0, line.find(','))] += line + "\n";
  }
  return rows;
}

// The summary's error lines as key -> count, without the padding.
std::map<std::string, long> error_counts(const std::string& out) {
  std::map<std::string, long> counts;
  for (const auto& line : error_lines(out)) {
    const auto colon = line.rfind(": ");
    counts[base::rstrip(line.substr(0, colon))] += std::stol(line.substr(colon + 2));
  }
  return counts;
}

}  // namespace

TEST(FaultFleet, HealthyApsMatchAFaultFreeRunAndEveryFaultyApEndsByItsFault) {
  const int aps = fleet_aps();
  TempDir lab_state, keys;
  testsupport::TftpServer tftp;
  const std::string command_list = "show version\nshow inventory\n" + kFaultCommand + "\n";
  const std::map<std::string, std::string> lists{{"cmdlist_vorsk", command_list},
                                                 {"cmdlist_tillo", command_list},
                                                 {"cmdlist_tillo_qca", command_list},
                                                 {"cmdlist_tillo_bcm", command_list}};
  const std::string hosts = (keys / "known_hosts").string();
  auto general = [&](int deadline) {
    return "wlc_type = 2\nconcurrent_conn = " + std::to_string(kConcurrent) + "\nap_timeout = " +
           std::to_string(kApTimeout) + "\ndevice_deadline = " + std::to_string(deadline) +
           "\nevent_enable = yes\ntftp_addr = 127.0.0.1\n"
           "ap_fs_check = yes\nap_fs_recover = yes\nap_cert_check = yes\n" +
           kCreds + "ssh_known_hosts = " + hosts + "\n";
  };
  // The first controller's APs are reached over Telnet, the second's over SSH.
  const std::string controllers =
      "[WLC-first]\nipaddr = 127.1.0.1\nmode = ssh\nap_mode = telnet\n"
      "[WLC-second]\nipaddr = 127.1.0.2\nmode = telnet\nap_mode = ssh\n";
  // No run may take longer than its waves of devices, each up to the deadline.
  auto bound = [&](int deadline) {
    return std::chrono::seconds(deadline * ((aps + kConcurrent - 1) / kConcurrent + 2) + 60);
  };

  const auto faults = devsim::planned_faults(plan_of(aps, true));
  auto run = [&](Site& site, bool faulty, int deadline) {
    devsim::LabOptions options;
    options.state_dir = lab_state.path();  // the same host keys in both runs
    site.lab = std::make_unique<devsim::Lab>(devsim::generate_fleet(plan_of(aps, faulty)), options);
    if (faulty)
      for (const auto& f : faults)
        if (f.fault_class == "changed_host_key") site.lab->rotate_host_key(f.ap);
    site.settings(general(deadline), controllers, lists);
    const auto started = std::chrono::steady_clock::now();
    auto r = testsupport::run_process({testsupport::kelvarro_binary().string(), "-wd", site.dir.path().string() + "/",
                                       "--report", "report.json"},
                                      site.dir.path(), "", bound(deadline));
    site.lab.reset();
    std::cout << (faulty ? "run with faults: " : "run without faults: ")
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
              << " s\n";
    return r;
  };

  Site clean;
  auto first = run(clean, false, kDeadline);
  ASSERT_FALSE(first.timed_out);
  ASSERT_EQ(first.exit_status, 0) << first.err << summary(first.out);
  ASSERT_EQ(summary(first.out), summary_text(aps, aps, 0, {}));
  // What healthy work took on this machine just now: the run with faults gives every
  // device a deadline well beyond it, should the machine be slower than planned for.
  double slowest = 0;
  const json clean_report = json::parse(read_file(clean.dir / "report.json"));
  for (const json& e : clean_report["aps"]) slowest = std::max(slowest, e["seconds"].get<double>());
  const int deadline = std::max(kDeadline, static_cast<int>(4 * slowest) + 60);
  std::cout << "slowest healthy AP: " << slowest << " s; deadline of the run with faults: " << deadline << " s\n";

  Site faulty;
  auto second = run(faulty, true, deadline);
  ASSERT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_status, 3) << second.err;

  std::map<std::string, std::string> fault_of;
  std::set<std::string> classes;
  for (const auto& f : faults) {
    fault_of[f.ap] = f.fault_class;
    classes.insert(f.fault_class);
  }
  EXPECT_EQ(classes.size(), devsim::fault_classes().size());  // every class is in the fleet
  std::map<std::string, std::map<std::string, int>> per_class;  // class -> transport -> APs
  for (const auto& f : faults) ++per_class[f.fault_class][f.ap.rfind("vorsk-1-", 0) == 0 ? "telnet" : "ssh"];
  std::cout << aps << " APs, faulty APs per class (Telnet/SSH):";
  for (auto& [c, n] : per_class) std::cout << " " << c << " " << n["telnet"] << "/" << n["ssh"];
  std::cout << "\n";

  const json report = json::parse(read_file(faulty.dir / "report.json"));
  ASSERT_EQ(report["aps"].size(), std::size_t(aps));
  const fs::path day_a = clean.day_folder(), day_b = faulty.day_folder();
  std::map<std::string, std::map<std::string, std::string>> rows_a, rows_b;
  for (const char* r : {"_ap_fs.csv", "_ap_cert_check.csv", "_ap_md5.csv"}) {
    rows_a[r] = report_rows(day_a, r);
    rows_b[r] = report_rows(day_b, r);
  }

  std::map<std::string, long> expected_errors;
  long failed = 0;
  for (const json& e : report["aps"]) {
    const std::string name = e["name"], address = e["address"];
    SCOPED_TRACE(name);
    const bool ssh = e["transport"] == "ssh";
    const auto f = fault_of.find(name);
    const std::string fault_class = f == fault_of.end() ? "" : f->second;
    SCOPED_TRACE(fault_class);
    const Ending ending = ending_of(fault_class, ssh);

    if (ending.failure.empty()) {
      EXPECT_EQ(e["outcome"], "ok") << e.dump();
    } else {
      ++failed;
      EXPECT_EQ(e["outcome"], "failed");
      EXPECT_EQ(same_failure(e["error_key"]), filled(ending.failure, name, address, hosts)) << e.dump();
      ++expected_errors[filled(ending.failure, name, address, hosts)];
    }
    for (const auto& key : ending.counted) ++expected_errors[filled(key, name, address, hosts)];

    const std::string kind = e["kind"];
    const fs::path doc_a = day_a / (kind + "_" + name + ".log"), doc_b = day_b / (kind + "_" + name + ".log");
    if (ending.doc == Doc::Any) {
      if (fs::exists(doc_b)) {
        EXPECT_TRUE(read_file(doc_b).ends_with(kEnd));
      }
      continue;
    }
    ASSERT_TRUE(fs::exists(doc_b));
    const std::string a = masked(read_file(doc_a)), b = masked(read_file(doc_b));
    EXPECT_TRUE(b.ends_with(kEnd));
    switch (ending.doc) {
      case Doc::Same: EXPECT_EQ(b, a); break;
      case Doc::SameUpToTheFault:
        EXPECT_EQ(up_to_the_fault(b), up_to_the_fault(a));
        EXPECT_NE(b, a);
        break;
      case Doc::Utf8Replaced:
        EXPECT_NE(b.find("\xef\xbf\xbd"), std::string::npos);
        EXPECT_EQ(without(b, "\xef\xbf\xbd"), a);
        break;
      case Doc::Utf8Split:
        EXPECT_NE(b.find("\xe2\x86\x92"), std::string::npos);
        EXPECT_EQ(without(b, "\xe2\x86\x92"), a);
        break;
      case Doc::Huge:
        EXPECT_EQ(up_to_the_fault(b), up_to_the_fault(a));
        EXPECT_GT(b.size(), std::size_t(4 << 20));
        break;
      case Doc::Any: break;
    }
    // The flash reports: an unhealthy flash shows in them; every other AP that got
    // that far has the same rows as without faults.
    // (The UTF-8 faults reach every output, the flash checks' too.)
    if (e["outcome"] == "ok" && kind == "vorsk" && ending.doc != Doc::Utf8Replaced && ending.doc != Doc::Utf8Split) {
      std::string a_rows, b_rows;
      for (const auto& [report_name, rows] : rows_a) a_rows += rows.count(name) ? rows.at(name) : "";
      for (const auto& [report_name, rows] : rows_b) b_rows += rows.count(name) ? rows.at(name) : "";
      EXPECT_FALSE(b_rows.empty());
      EXPECT_EQ(a_rows == b_rows, fault_class != "flash") << a_rows << b_rows;
    }
  }
  const std::string head = summary_text(aps, aps, failed, {});
  EXPECT_EQ(summary(second.out).substr(0, head.size() - 61), head.substr(0, head.size() - 61));
  // Every error the summary counts is one the faults explain; the flash faults add the
  // flash checks' own counters.
  std::map<std::string, long> counted;
  for (const auto& [key, n] : error_counts(second.out)) counted[same_failure(key)] += n;
  for (const char* flash_key : {"FSCK errors", "Recovered FSCK errors", "Non recovered FSCK errors", "AP FSCK recover"})
    counted.erase(flash_key);
  EXPECT_EQ(counted, expected_errors) << summary(second.out);
}
