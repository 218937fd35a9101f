// Documents that land in one day file at the same time: APs that share a name within a
// run, and runs of two working folders that share the output folder. Every document
// must arrive whole, none overwritten by another.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/site.hpp"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr int kAps = 30;
constexpr const char* kTechBytes = "262144";

// kAps Vorsk APs at 127.90.1.1 and on, all with the prompt name "twin", each with a
// large "show tech" output so that writes take long enough to meet.
std::string twin_fleet() {
  std::string devices;
  for (int i = 0; i < kAps; ++i) {
    if (i) devices += ",\n";
    devices += R"({"name": "w)" + std::to_string(i) + R"(", "kind": "vorsk", "address": "127.90.1.)" +
               std::to_string(i + 1) + R"(", "model": "OVN-V2410E-A", "prompt": "twin", "faults": {"large_output": )"
               R"({"command": "show tech", "bytes": )" + kTechBytes + "}}}";
  }
  return R"({"devices": [)" + devices + "]}";
}

std::string ap_list(int from, int to) {
  std::string list = "[AP-List]\n";
  for (int i = from; i < to; ++i) list += "w" + std::to_string(i) + " = 127.90.1." + std::to_string(i + 1) + "\n";
  return list;
}

// The documents of the file, each checked whole: its opening, both commands with the
// whole large output, its end.
void expect_whole_documents(const fs::path& file, int count) {
  const std::string text = read_file(file);
  const std::string end = "</run>\n\n";
  std::vector<std::string> docs;
  for (std::size_t p = 0; p < text.size();) {
    const auto e = text.find(end, p);
    if (e == std::string::npos) {
      ADD_FAILURE() << "a torn tail at byte " << p;
      break;
    }
    docs.push_back(text.substr(p, e + end.size() - p));
    p = e + end.size();
  }
  ASSERT_EQ(docs.size(), std::size_t(count)) << file;
  std::size_t tech_lines = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE("document " + std::to_string(i));
    const std::string& doc = docs[i];
    EXPECT_EQ(doc.rfind("<run timestamp='", 0), 0u) << doc.substr(0, 200);
    EXPECT_NE(doc.find("hostname='twin'"), std::string::npos) << doc.substr(0, 200);
    EXPECT_NE(doc.find("<cmd string='show clock'>"), std::string::npos);
    EXPECT_EQ(doc.find("Error collecting command"), std::string::npos);
    std::size_t lines = 0;
    for (auto p = doc.find("tech-support "); p != std::string::npos; p = doc.find("tech-support ", p + 1)) ++lines;
    if (i == 0) tech_lines = lines;
    EXPECT_GT(lines, 1000u);
    EXPECT_EQ(lines, tech_lines);
  }
}

const std::map<std::string, std::string> kLists{{"cmdlist_vorsk", "show clock\nshow tech\n"}};

}  // namespace

TEST(SharedFile, ApsOfOneNameInOneRunEachKeepTheirDocument) {
  Site site;
  site.start(twin_fleet());
  site.settings("ap_mode = telnet\nconcurrent_conn = " + std::to_string(kAps) + "\n" + kCreds, ap_list(0, kAps),
                kLists);
  auto r = site.run();
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(summary(r.out), summary_text(kAps, kAps, 0, {})) << r.out;
  expect_whole_documents(site.day_folder() / "vorsk_twin.log", kAps);
}

TEST(SharedFile, TwoRunsOfTwoFoldersShareTheOutputFolder) {
  Site site;
  site.start(twin_fleet());
  // Two working folders, each with its own settings and half the APs, writing into one
  // output folder.
  site.settings("ap_mode = telnet\nconcurrent_conn = " + std::to_string(kAps) + "\npoller_root = " +
                    (site.dir / "shared").string() + "/\n" + kCreds,
                "", kLists);
  const std::string general = read_file(site.dir / "config.ini");
  std::vector<fs::path> folders{site.dir / "a", site.dir / "b"};
  for (int k = 0; k < 2; ++k) {
    fs::create_directory(folders[k]);
    for (const auto& e : fs::directory_iterator(site.dir.path()))
      if (e.path().extension() == ".txt") fs::copy_file(e.path(), folders[k] / e.path().filename());
    write_file(folders[k] / "config.ini", general + ap_list(k * kAps / 2, (k + 1) * kAps / 2));
  }

  std::vector<testsupport::ProcessResult> results(2);
  {
    std::vector<std::jthread> runs;
    for (int k = 0; k < 2; ++k)
      runs.emplace_back([&, k] {
        results[k] = testsupport::run_process(
            {testsupport::kelvarro_binary().string(), "-wd", folders[k].string() + "/"}, folders[k], "",
            std::chrono::seconds(240));
      });
  }
  for (const auto& r : results) ASSERT_EQ(r.exit_status, 0) << r.out << r.err;

  fs::path day;
  for (auto& e : fs::recursive_directory_iterator(site.dir / "shared"))
    if (e.path().filename() == "vorsk_twin.log") day = e.path().parent_path();
  ASSERT_FALSE(day.empty());
  expect_whole_documents(day / "vorsk_twin.log", kAps);
}
