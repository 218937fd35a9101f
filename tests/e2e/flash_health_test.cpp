// Whole runs with the flash checks on: the file-system check with recovery, the image
// MD5 verification against the database learned from the fleet, and the certificate
// report, over consecutive runs against the lab.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "e2e/site.hpp"

using namespace e2e;
using testsupport::read_file;
namespace fs = std::filesystem;

namespace {

// The lines of a CSV report, its header first.
std::vector<std::string> rows(const fs::path& file) { return base::split(read_file(file), "\r\n"); }

// The one report of the day folder whose name ends with `tail`, written by the run
// whose time text begins the name; the newest when several runs wrote one.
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

}  // namespace

TEST(FlashHealthRun, TheDatabaseIsLearnedThenDifferencesAreFlaggedAndRecovered) {
  Site site;
  // Three alike APs; the third's radio firmware is corrupt, its fsck fails twice, and
  // a re-download does not heal it.
  site.start(R"({"devices": [
    {"name": "fh-1", "kind": "vorsk", "address": "127.89.6.1", "model": "OVN-V2410E-A"},
    {"name": "fh-2", "kind": "vorsk", "address": "127.89.6.2", "model": "OVN-V2410E-A",
     "ap": {"certificates": [{"type": "LSC", "end_date": "08:12:45 UTC Mar 03 2024"}]}},
    {"name": "fh-3", "kind": "vorsk", "address": "127.89.6.3", "model": "OVN-V2410E-A",
     "ap": {"md5_faults": {"radio_fw_r0.bin": "corrupt"}, "fsck_fail_runs": 2, "image_download_heals": false}},
    {"name": "fh-t", "kind": "tillo", "address": "127.89.6.4", "model": "OVN-T4100I-E"}]})");
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\nap_fs_check = yes\nap_fs_recover = yes\n"
                            "ap_cert_check = yes\n") +
                    kCreds,
                "[AP-List]\nfh-1 = 127.89.6.1\nfh-2 = 127.89.6.2\nfh-3 = 127.89.6.3\nfh-t = 127.89.6.4\n");

  // First run: no database yet, so nothing is judged; the database learns the
  // majority digest of every file.
  auto first = site.run();
  EXPECT_EQ(first.exit_status, 3) << first.out << first.err;  // the fsck errors are counted
  EXPECT_NE(first.out.find("* AP VORSK File systems check   : True\n"), std::string::npos);
  ASSERT_TRUE(fs::exists(site.dir / "ap_md5_db.json")) << first.out;
  const std::string db = read_file(site.dir / "ap_md5_db.json");
  EXPECT_EQ(db.rfind("{\"md5_data\": {", 0), 0u) << db;
  EXPECT_NE(db.find("\"last_update\": \""), std::string::npos) << db;

  fs::path day = site.day_folder();
  auto fs_rows = rows(newest(day, "_ap_fs.csv"));
  ASSERT_GE(fs_rows.size(), 4u);
  EXPECT_EQ(fs_rows[0], "ap_name,ap_type,ap_uptime,ap_vorsk_ver,fs_free_bytes,flash_issue,fs_zero_size,fsck_fail,"
                        "fsck_busy,fsck_recovered,fsck_attempts,md5_fail,rcv_trigger");
  auto cert_rows = rows(newest(day, "_ap_cert_check.csv"));
  ASSERT_GE(cert_rows.size(), 4u);
  EXPECT_EQ(cert_rows[0], "ap_name,ap_model,ap_cert_type,ap_cert_subject,ap_cert_expire,ap_cert_days_to_go");
  EXPECT_EQ(cert_rows.size(), 4u + 1) << "three Vorsk rows, no Tillo row, and the last line end";
  EXPECT_EQ(base::split(cert_rows[2], ",")[2], "LSC");
  EXPECT_EQ(base::split(cert_rows[2], ",")[4], "2024-03-03 08:12:45");
  EXPECT_EQ(base::split(cert_rows[2], ",")[5].rfind("-", 0), 0u) << cert_rows[2];

  // Second run: the corrupt file differs from what the fleet agreed on, and the flash
  // of that AP is recovered.
  auto second = site.run();
  EXPECT_EQ(second.exit_status, 3) << second.err;
  EXPECT_NE(summary(second.out).find("AP MD5 checksum mismatch"), std::string::npos) << second.out;
  EXPECT_NE(summary(second.out).find("AP FSCK recover"), std::string::npos) << second.out;
  auto md5_rows = rows(newest(day, "_ap_md5.csv"));
  std::size_t bad = 0;
  for (const auto& r : md5_rows) bad += r.find(",False,False,") != std::string::npos;
  EXPECT_EQ(bad, 1u) << read_file(newest(day, "_ap_md5.csv"));
  EXPECT_TRUE(fs::exists(site.dir / "ap_md5_db.json.bkp"));
}
