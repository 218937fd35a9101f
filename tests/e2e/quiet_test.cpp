// Quiet runs (-q), as cron makes them: nothing on standard output, the console lines
// in the log at debug level, and of the summary only its errors, on standard error.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/site.hpp"

using namespace e2e;
using testsupport::read_file;
namespace fs = std::filesystem;

TEST(Quiet, ACleanRunPrintsNothingAndAFailingOneOnlyItsErrors) {
  Site site;
  site.start(R"({"devices": [
    {"name": "wlc-q", "kind": "gen1", "address": "127.91.1.1"},
    )" + ap_devices("127.91.2", "wlc-q") + "]}");
  const std::string general = std::string("wlc_type = 1\nap_mode = ssh\n") + kCreds;
  const std::string controllers = "[WLC-q]\nipaddr = 127.91.1.1\nmode = ssh\n";
  site.settings(general, controllers);

  auto r = site.run({"-q", "-d", "--logfile", "run.log", "--report", "run.json"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // What the console would have shown is in the log, at debug level.
  const std::string log = read_file(site.dir / "run.log");
  for (const char* line : {" kelvarro    DEBUG: ApList: wlc-q-v OVN-V2410E-A 127.91.2.1\n",
                           " kelvarro    DEBUG: SSH to ApIp  127.91.2.1   ..done\n",
                           " kelvarro    DEBUG: * Poller enable                 : True\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_NE(read_file(site.dir / "run.json").find("\"exit_status\": 0"), std::string::npos);
  EXPECT_TRUE(fs::exists(site.day_folder() / "vorsk_wlc-q-v.log"));

  // Without -d the log keeps its usual level; the console lines are not in it. A
  // settings warning is not an error: the log has it, the console does not.
  site.settings(general + "concurent_conn = 4\n", controllers);
  auto plain = site.run({"-q", "--logfile", "plain.log"});
  EXPECT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(plain.out + plain.err, "");
  EXPECT_EQ(read_file(site.dir / "plain.log").find("ApList: "), std::string::npos);
  EXPECT_NE(read_file(site.dir / "plain.log").find("(did you mean concurrent_conn?)"), std::string::npos);

  // A listed AP nobody answers for, and a CSV import: the summary's errors on
  // standard error, still nothing on standard output.
  testsupport::write_file(site.dir / "aps.csv", "LRADNAME,IPADDRESS_ADDRESS,ETHERNETMAC,APLOCATION\n");
  site.settings(general, controllers + "[AP-List]\ngone = 127.91.3.9\n[AP-CSV]\nsite = aps.csv\n");
  auto failed = site.run({"-q", "--no-file-logging"});
  EXPECT_EQ(failed.exit_status, 3) << failed.err;
  EXPECT_EQ(failed.out, "");
  const std::string rule(60, '=');
  EXPECT_EQ(failed.err, rule + "\n Errors\n" + rule + "\n" +
                            "AP connection error: SSH to 127.91.3.9:22: connection failed: Connection refused: 1\n" +
                            rule + "\n");
}
