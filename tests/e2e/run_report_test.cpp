// The run report: one JSON document about a whole run against the lab, with devices
// that succeed and fail, compared with what the run printed and wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"
#include "e2e/site.hpp"

using namespace e2e;
using testsupport::read_file;
namespace fs = std::filesystem;

// One fleet is polled twice, with the report path taken first from the command line and then from
// the settings file, and both passes must meet the same expectations. Two APs succeed, rr-x drops
// its session during a command, and rr-gone is listed in the settings but has no device in the
// lab, so its connection is refused. That gives four entries, two failures and exit status 3.
TEST(RunReport, EveryDeviceWithItsOutcomeAndTheSummaryCountersExactly) {
  Site site;
  site.start(R"({"devices": [
    {"name": "rr-v", "kind": "vorsk", "address": "127.89.9.1", "model": "OVN-V2410E-A"},
    {"name": "rr-t", "kind": "tillo", "address": "127.89.9.2", "model": "OVN-T4100I-E"},
    {"name": "rr-x", "kind": "vorsk", "address": "127.89.9.3", "model": "OVN-V2410E-A", "faults": {"close_in_command": 2}}]})");
  // A single worker takes the APs in list order, which the fixed index 3 for rr-gone further down
  // depends on.
  site.settings(std::string("ap_mode = ssh\nconcurrent_conn = 1\nap_cert_check = yes\n") + kCreds,
                "[AP-List]\nrr-v = 127.89.9.1\nrr-t = 127.89.9.2\nrr-x = 127.89.9.3\nrr-gone = 127.89.9.4\n");

  for (const bool from_settings : {false, true}) {
    SCOPED_TRACE(from_settings ? "report_file setting" : "--report");
    if (from_settings) {
      const std::string config = read_file(site.dir / "config.ini");
      // The first line of the old file is cut off and written again as [General] with report_file
      // under it, so the setting lands in that section and the rest stays unchanged.
      testsupport::write_file(site.dir / "config.ini",
                              "[General]\nreport_file = ./reports/run.json\n" + config.substr(config.find('\n') + 1));
      fs::create_directory(site.dir / "reports");
    }
    auto r = from_settings ? site.run() : site.run({"--report", "run.json"});
    ASSERT_EQ(r.exit_status, 3) << r.out << r.err;
    const fs::path file = site.dir / (from_settings ? "reports/run.json" : "run.json");
    const std::string text = read_file(file);
    // The ordered variant keeps the keys as the document has them. Plain nlohmann::json would sort
    // them, and the error lines rebuilt below could then differ in order from the printed ones.
    const auto report = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(text.find("lab-pass"), std::string::npos) << "a password in the report";

    EXPECT_EQ(report["program"], "kelvarro");
    EXPECT_EQ(report["version"], "Dunmere-3.0");
    EXPECT_EQ(report["exit_status"], 3);
    EXPECT_EQ(report["settings"]["concurrent_conn"], 1);
    EXPECT_EQ(report["settings"]["ap_cert_check"], true);

    // The summary's counters and error lines, exactly as printed.
    std::string printed;
    for (const auto& [key, count] : report["summary"]["errors"].items())
      printed += base::pad_right(key, 40) + ": " + std::to_string(count.get<long>()) + "\n";
    const std::string rule(60, '=');
    // The rebuilt lines must fill the whole space between the two rules, so a missing, extra or
    // reordered error line fails here.
    EXPECT_NE(summary(r.out).find(rule + "\n Errors\n" + rule + "\n" + printed + rule + "\n"), std::string::npos)
        << summary(r.out) << printed;
    // Only the counters are compared: both texts are cut at the offset where the printed one
    // reaches " Errors".
    EXPECT_EQ(summary(r.out).substr(0, summary(r.out).find(" Errors")),
              summary_text(report["summary"]["total_aps"], report["summary"]["processed_aps"],
                           report["summary"]["failed_aps"], {})
                  .substr(0, summary(r.out).find(" Errors")));
    EXPECT_EQ(report["summary"]["failed_aps"], 2);

    ASSERT_EQ(report["aps"].size(), 4u) << text;
    EXPECT_TRUE(report["controllers"].empty());
    const fs::path day = site.day_folder();
    for (const auto& ap : report["aps"]) {
      const std::string name = ap["name"];
      SCOPED_TRACE(name);
      EXPECT_EQ(ap["transport"], "ssh");
      EXPECT_GE(ap["seconds"].get<double>(), 0.0);
      if (name == "rr-v" || name == "rr-t") {
        EXPECT_EQ(ap["outcome"], "ok");
        EXPECT_TRUE(ap["error"].is_null());
        EXPECT_EQ(ap["kind"], name == "rr-v" ? "vorsk" : "tillo");
        ASSERT_EQ(ap["documents"].size(), 1u);
        EXPECT_TRUE(fs::exists(site.dir / ap["documents"][0].get<std::string>()));
        // The certificate report has a row for the Vorsk AP only.
        EXPECT_EQ(ap["report_rows"].size(), name == "rr-v" ? 1u : 0u);
        for (const auto& [path, rows] : ap["report_rows"].items()) {
          EXPECT_TRUE(path.ends_with("_ap_cert_check.csv")) << path;
          EXPECT_EQ(rows, 1);
        }
      } else {
        EXPECT_EQ(ap["outcome"], "failed");
        // A failed entry must hold a string here, since converting a JSON null to std::string
        // throws.
        const std::string error = ap["error"];
        // For a connection failure the key is the error with a prefix, unlike the write error in
        // the next test, where both are equal.
        EXPECT_EQ(ap["error_key"], "AP connection error: " + error);
        EXPECT_TRUE(ap["documents"].empty());
      }
    }
    EXPECT_EQ(report["aps"][3]["address"], "127.89.9.4");
    EXPECT_NE(report["aps"][3]["error"].get<std::string>().find("Connection refused"), std::string::npos);
    // Written whole through a temporary file, which is gone.
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
  }
}

// A document whose file name is longer than the file system allows is not written: the
// AP's entry says so, with the line the summary counts it under.
TEST(RunReport, ADocumentNotWrittenFailsTheDeviceEntry) {
  // With "vorsk_" and ".log" the file name comes to 310 bytes, above the usual Linux limit of 255
  // for one path component.
  const std::string name(300, 'n');
  Site site;
  site.start(R"({"devices": [
    {"name": "long", "kind": "vorsk", "address": "127.89.10.1", "model": "OVN-V2410E-A", "prompt": ")" + name + R"("},
    {"name": "short", "kind": "vorsk", "address": "127.89.10.2", "model": "OVN-V2410E-A"}]})");
  site.settings(std::string("ap_mode = telnet\nconcurrent_conn = 1\n") + kCreds,
                "[AP-List]\nlong = 127.89.10.1\nshort = 127.89.10.2\n");
  auto r = site.run({"--report", "run.json"});
  // The write error alone is enough for status 3, as failed_aps stays 0 below.
  ASSERT_EQ(r.exit_status, 3) << r.out << r.err;
  const auto report = nlohmann::ordered_json::parse(read_file(site.dir / "run.json"));
  ASSERT_EQ(report["aps"].size(), 2u);

  const auto& failed = report["aps"][0];
  EXPECT_EQ(failed["name"], "long");
  EXPECT_EQ(failed["outcome"], "failed");
  const std::string error = failed["error"];
  EXPECT_EQ(error.rfind("Output write error: ", 0), 0u) << error;
  // Only the end of the path is matched, because the folders before it depend on the day.
  EXPECT_NE(error.find("/vorsk_" + name + ".log: File name too long"), std::string::npos) << error;
  EXPECT_EQ(failed["error_key"], error);
  EXPECT_TRUE(failed["documents"].empty());
  // The summary counts it under the same line; the AP itself was processed.
  EXPECT_EQ(report["summary"]["errors"][error], 1) << report["summary"]["errors"].dump();
  EXPECT_EQ(report["summary"]["failed_aps"], 0);
  // The key is far longer than 40 characters, so the padding adds nothing and ": 1" follows
  // directly.
  EXPECT_EQ(error_lines(r.out).count(base::pad_right(error, 40) + ": 1"), 1u) << r.out;

  // The AP queued behind the failed write is still polled and gets its document.
  const auto& ok = report["aps"][1];
  EXPECT_EQ(ok["name"], "short");
  EXPECT_EQ(ok["outcome"], "ok");
  EXPECT_EQ(ok["documents"].size(), 1u);
}
