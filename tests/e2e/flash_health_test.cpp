// Whole runs with the flash checks on: the file-system check with recovery, the image
// MD5 verification against the database learned from the fleet, and the certificate
// report, over three consecutive runs against the lab. Every report and the database
// are compared with the expected files under tests/data/flash_health, the run's time
// masked; KELVARRO_UPDATE_EXPECTED=1 rewrites those files from a run (then review them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "e2e/csv_rows.hpp"
#include "e2e/site.hpp"

using namespace e2e;
using testsupport::read_file;
namespace fs = std::filesystem;

namespace {

// The report of the day folder whose name is the run's time text followed by `tail`;
// the newest when several runs wrote one.
fs::path newest(const fs::path& folder, const std::string& tail) {
  fs::path found;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0 &&
        (found.empty() || n > found.filename().string()))
      found = e.path();
  }
  return found;
}

// The run's time and the certificates' day counts (which move with the date) masked.
std::string masked(std::string text) {
  text = std::regex_replace(text, std::regex(R"("last_update": "[^"]*")"), R"("last_update": "<run time>")");
  // The last column of a certificate row: a whole number of days, negative once expired.
  return std::regex_replace(text, std::regex(R"(,(-?)[0-9]+\r\n)"), ",$1<days>\r\n");
}

// Compares `actual` with the expected file, or rewrites it when asked to.
void expect_file(const std::string& name, const std::string& actual) {
  const fs::path expected = testsupport::test_data_dir() / "flash_health" / name;
  if (const char* update = std::getenv("KELVARRO_UPDATE_EXPECTED"); update && std::string(update) == "1") {
    testsupport::write_file(expected, actual);
    return;
  }
  EXPECT_EQ(actual, read_file(expected)) << "differs from " << name;
}

}  // namespace

TEST(FlashHealthRun, ThreeRunsLearnTheDatabaseThenFlagAndRecoverTheApsThatDiffer) {
  Site site;
  // Five Vorsk APs and a Tillo AP. fh-3's radio firmware is corrupt and a re-download
  // does not heal it; its fsck fails twice in the first run. fh-4's power table is a
  // zero-byte file that the re-download heals. fh-5's flash has no free byte. fh-2
  // carries an expired locally significant certificate, fh-4 none at all.
  site.start(R"({"devices": [
    {"name": "fh-1", "kind": "vorsk", "address": "127.89.6.1", "model": "OVN-V2410E-A"},
    {"name": "fh-2", "kind": "vorsk", "address": "127.89.6.2", "model": "OVN-V2410E-A",
     "ap": {"certificates": [{"type": "LSC", "subject": "fh-2, Lab \"B\"", "end_date": "08:12:45 UTC Mar 03 2024"}]}},
    {"name": "fh-3", "kind": "vorsk", "address": "127.89.6.3", "model": "OVN-V2410E-A",
     "ap": {"md5_faults": {"radio_fw_r0.bin": "corrupt"}, "fsck_fail_runs": 2, "image_download_heals": false}},
    {"name": "fh-4", "kind": "vorsk", "address": "127.89.6.4", "model": "OVN-V2410E-A",
     "ap": {"md5_faults": {"pwr_table.img": "empty"}, "certificates": []}},
    {"name": "fh-5", "kind": "vorsk", "address": "127.89.6.5", "model": "OVN-V2410E-A",
     "ap": {"flash_free": 0, "uptime": "1 year, 2 days, 3 hours, 4 minutes"}},
    {"name": "fh-t", "kind": "tillo", "address": "127.89.6.6", "model": "OVN-T4100I-E"}]})");
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\nap_fs_check = yes\nap_fs_recover = yes\n"
                            "ap_cert_check = yes\n") +
                    kCreds,
                "[AP-List]\nfh-1 = 127.89.6.1\nfh-2 = 127.89.6.2\nfh-3 = 127.89.6.3\nfh-4 = 127.89.6.4\n"
                "fh-5 = 127.89.6.5\nfh-t = 127.89.6.6\n");

  const fs::path db = site.dir / "ap_md5_db.json";
  std::vector<std::string> summaries;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (run > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new run time text
    auto result = site.run();
    EXPECT_EQ(result.exit_status, 3) << result.out << result.err;  // fsck, zero flash and mismatches count
    EXPECT_NE(result.out.find("* AP VORSK File systems check   : True\n"), std::string::npos);
    summaries.push_back(summary(result.out));
    const fs::path day = site.day_folder();
    const std::string n = "run" + std::to_string(run);
    expect_file(n + "_ap_fs.csv", read_file(newest(day, "_ap_fs.csv")));
    expect_file(n + "_ap_md5.csv", read_file(newest(day, "_ap_md5.csv")));
    expect_file(n + "_ap_cert_check.csv", masked(read_file(newest(day, "_ap_cert_check.csv"))));
    expect_file(n + "_md5.json", read_file(newest(day, "_md5.json")));
    expect_file(n + "_ap_md5_db.json", masked(read_file(db)));
    // The previous database is kept as the backup.
    if (run > 1) {
      EXPECT_TRUE(fs::exists(site.dir / "ap_md5_db.json.bkp"));
    }
  }

  // The first run judges nothing; the second flags the corrupt and the zero-byte files
  // and recovers both APs; the third still finds the file a re-download cannot heal.
  // The zero-free-bytes flash is recovered in every run.
  EXPECT_EQ(summaries[0], summary_text(6, 6, 0, {"AP FSCK recover                         : 2",
                                                 "FSCK errors                             : 1",
                                                 "Recovered FSCK errors                   : 1"}));
  EXPECT_EQ(summaries[1], summary_text(6, 6, 0, {"AP FSCK recover                         : 3",
                                                 "AP MD5 checksum mismatch                : 2",
                                                 "AP MD5 zero bytes                       : 1"}));
  EXPECT_EQ(summaries[2], summary_text(6, 6, 0, {"AP FSCK recover                         : 2",
                                                 "AP MD5 checksum mismatch                : 1"}));
}

TEST(FlashHealthRun, AKillAtAnyMomentLeavesWholeRowsAndTheOldOrNewDatabase) {
  Site site;
  // Each AP answers every command after 25 ms, so a run lasts long enough for the kills
  // to fall between rows.
  site.start(R"({"devices": [
    {"name": "kv-1", "kind": "vorsk", "address": "127.89.7.1", "model": "OVN-V2410E-A", "faults": {"latency_ms": 25}},
    {"name": "kv-2", "kind": "vorsk", "address": "127.89.7.2", "model": "OVN-V2410E-A", "faults": {"latency_ms": 25},
     "ap": {"certificates": [{"type": "SSC", "subject": "kv-2, \"self\""}]}},
    {"name": "kv-3", "kind": "vorsk", "address": "127.89.7.3", "model": "OVN-V2410E-A", "faults": {"latency_ms": 25},
     "ap": {"md5_faults": {"pwr_table.img": "empty"}, "image_download_heals": false}},
    {"name": "kv-4", "kind": "vorsk", "address": "127.89.7.4", "model": "OVN-V2410E-A", "faults": {"latency_ms": 25}}]})");
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\nap_fs_check = yes\nap_fs_recover = yes\n"
                            "ap_cert_check = yes\n") +
                    kCreds,
                "[AP-List]\nkv-1 = 127.89.7.1\nkv-2 = 127.89.7.2\nkv-3 = 127.89.7.3\nkv-4 = 127.89.7.4\n");
  const fs::path db = site.dir / "ap_md5_db.json";

  // A whole run learns the database and shows how long a run takes.
  const auto started = std::chrono::steady_clock::now();
  auto learn = site.run();
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(learn.exit_status, 0) << learn.out << learn.err;  // nothing to judge yet
  const auto learned = nlohmann::json::parse(read_file(db))["md5_data"];
  ASSERT_EQ(learned.size(), 5u);

  // Kills spread over the length of a run, the start-up and the final save included.
  const std::vector<std::string> argv{testsupport::kelvarro_binary().string(), "-wd", site.dir.path().string() + "/"};
  for (int i = 1; i <= 10; ++i) {
    const auto at = whole * i / 11;
    SCOPED_TRACE("killed after " + std::to_string(at.count()) + " ms");
    auto killed = testsupport::run_process(argv, site.dir.path(), "", at);
    for (const auto& e : fs::directory_iterator(site.day_folder())) {
      const std::string name = e.path().filename().string();
      const std::string text = read_file(e.path());
      if (name.ends_with(".csv")) {
        auto rows = whole_rows(text);
        ASSERT_TRUE(rows) << name << " ends in the middle of a row:\n" << text;
        // A killed run's report may hold nothing yet; else the header comes first and
        // every row has its columns.
        for (const auto& row : *rows) EXPECT_EQ(row.size(), rows->front().size()) << name << "\n" << text;
      } else if (name.ends_with("_md5.json")) {
        EXPECT_TRUE(nlohmann::json::accept(text)) << name << ": " << text;
      }
    }
    // The old database or the new one, which learned the same digests.
    const std::string saved = read_file(db);
    ASSERT_TRUE(nlohmann::json::accept(saved)) << saved;
    EXPECT_EQ(nlohmann::json::parse(saved)["md5_data"], learned) << saved;
  }

  // The next run completes and leaves none of the killed saves' temporary files.
  auto after = site.run();
  EXPECT_EQ(after.exit_status, 3) << after.out << after.err;
  EXPECT_NE(summary(after.out).find("Processed APs       : 4\n"), std::string::npos) << after.out;
  for (const auto& e : fs::directory_iterator(site.dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path().filename();
}
