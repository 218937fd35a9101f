// A run killed (SIGKILL) at any moment leaves every file whole: the poll documents (a
// day's file holds whole documents, a torn tail at most, which the next document cuts
// off), the flash reports, the MD5 JSON report, the MD5 database and the run report.
// The next run completes and repairs what the kills left.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "e2e/csv_rows.hpp"
#include "e2e/site.hpp"
#include "tools/devsim/fleet.hpp"

using namespace e2e;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kRunStart = "<run timestamp='";
const std::string kEnd = "</run>\n\n";  // how every whole document ends

struct DocumentFile {
  long whole = 0;     // whole documents
  bool torn = false;  // a torn tail after them
  bool sound = true;  // every piece before the tail is one whole document
};

DocumentFile read_documents(const std::string& text) {
  DocumentFile f;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find(kEnd, at)) != std::string::npos; at = end + kEnd.size()) {
    const std::string doc = text.substr(at, end - at);
    f.sound = f.sound && doc.rfind(kRunStart, 0) == 0 && doc.find(kRunStart, 1) == std::string::npos;
    ++f.whole;
  }
  f.torn = at < text.size();
  return f;
}

// Checks every file the runs wrote; returns the number of torn document tails.
int check_outputs(const fs::path& work, const json& learned) {
  int torn = 0;
  for (const auto& e : fs::recursive_directory_iterator(work / "data")) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    const std::string text = read_file(e.path());
    SCOPED_TRACE(name);
    if (name.ends_with(".csv")) {
      auto rows = whole_rows(text);
      EXPECT_TRUE(rows) << "ends in the middle of a row:\n" << text;
      if (rows) {
        for (const auto& row : *rows) EXPECT_EQ(row.size(), rows->front().size()) << text;
      }
    } else if (name.ends_with(".json")) {
      EXPECT_TRUE(json::accept(text)) << text;
    } else if (name.ends_with(".log")) {
      const DocumentFile f = read_documents(text);
      EXPECT_TRUE(f.sound);
      torn += f.torn;
    }
  }
  // The old database or the new one, which learned the same digests.
  const std::string saved = read_file(work / "ap_md5_db.json");
  EXPECT_TRUE(json::accept(saved)) << saved;
  if (json::accept(saved)) {
    EXPECT_EQ(json::parse(saved)["md5_data"], learned);
  }
  // The run report: the last whole run's or this run's, never part of one.
  if (fs::exists(work / "run.json")) {
    const std::string report = read_file(work / "run.json");
    EXPECT_TRUE(json::accept(report)) << report;
  }
  return torn;
}

}  // namespace

TEST(CrashConsistency, KillsAtRandomMomentsLeaveEveryFileWholeAndTheNextRunRepairs) {
  Site site;
  // Twelve APs over SSH behind a second-generation controller, a few with flash faults,
  // every command answered after 15 ms: the documents, reports and the database are
  // written all through a run.
  devsim::FleetPlan plan;
  plan.gen1_controllers = 0;
  plan.gen2_controllers = 1;
  plan.aps_per_controller = 12;
  plan.telnet_port.reset();
  plan.password = "lab-pass";
  plan.enable_password = "lab-pass";
  plan.flash_health_faults = true;
  json fleet = devsim::generate_fleet_document(plan);
  fleet["defaults"]["faults"] = {{"latency_ms", 15}};
  site.start(fleet.dump());
  site.settings(std::string("wlc_type = 2\nap_mode = ssh\nconcurrent_conn = 3\nap_fs_check = yes\n"
                            "ap_fs_recover = yes\nap_cert_check = yes\nreport_file = run.json\n") +
                    kCreds,
                "[WLC-ctl]\nipaddr = 127.1.0.1\nmode = ssh\n",
                {{"cmdlist_vorsk", "show version\n*show inventory\nshow radio summary\n"},
                 {"cmdlist_tillo", "show version\nshow radio summary\n"}});

  // A whole run learns the database and shows how long a run takes.
  const auto started = std::chrono::steady_clock::now();
  auto learn = site.run();
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_NE(learn.exit_status, -1) << learn.out << learn.err;
  ASSERT_NE(summary(learn.out).find("Processed APs       : 12\n"), std::string::npos) << learn.out;
  const json learned = json::parse(read_file(site.dir / "ap_md5_db.json"))["md5_data"];
  ASSERT_FALSE(learned.empty());

  // Twenty kills at moments drawn over the length of a run (a fixed seed, so a failure
  // can be repeated), from the start-up to the final saves.
  std::mt19937 random(20261215);
  std::uniform_int_distribution<long> moment(0, whole.count() * 11 / 10);
  const std::vector<std::string> argv{testsupport::kelvarro_binary().string(), "-wd", site.dir.path().string() + "/"};
  int torn = 0;
  for (int i = 0; i < 20; ++i) {
    const std::chrono::milliseconds at(moment(random));
    SCOPED_TRACE("killed after " + std::to_string(at.count()) + " ms");
    testsupport::run_process(argv, site.dir.path(), "", at);
    long docs = 0;
    for (const auto& e : fs::recursive_directory_iterator(site.dir / "data"))
      if (e.path().extension() == ".log") docs += read_documents(read_file(e.path())).whole;
    std::cout << "kill at " << at.count() << " ms of " << whole.count() << ": " << docs << " documents\n";
    torn += check_outputs(site.dir.path(), learned);
    if (testing::Test::HasFailure()) break;
  }
  std::cout << "torn document tails seen after the kills: " << torn << "\n";

  // The next run completes, cuts off every torn tail and leaves no temporary file.
  auto after = site.run();
  ASSERT_NE(after.exit_status, -1) << after.out << after.err;
  EXPECT_NE(summary(after.out).find("Processed APs       : 12\nFailed APs          : 0\n"), std::string::npos)
      << after.out;
  EXPECT_EQ(check_outputs(site.dir.path(), learned), 0);
  EXPECT_TRUE(json::accept(read_file(site.dir / "run.json")));
  for (const auto& e : fs::recursive_directory_iterator(site.dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}
