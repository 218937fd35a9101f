// What the whole-run tests share: a working folder with its settings and command
// lists beside a lab serving a fleet, and the summary the program prints.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e/site_keys.hpp"
#include "support/test_support.hpp"
#include "tools/devsim/fleet.hpp"
#include "tools/devsim/lab.hpp"

namespace e2e {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

// A working folder with its settings and command lists, and a lab serving a fleet.
struct Site {
  TempDir dir;
  std::unique_ptr<devsim::Lab> lab;

  void start(const std::string& fleet_json) {
    devsim::LabOptions options;
    options.state_dir = dir / "lab";
    lab = std::make_unique<devsim::Lab>(devsim::parse_fleet(nlohmann::json::parse(fleet_json)), options);
  }

  // Writes the settings with every command list pointing at files of the folder.
  void settings(const std::string& general, const std::string& rest,
                const std::map<std::string, std::string>& lists = {}) {
    std::string text = "[General]\n" + general;
    for (const char* k : {"cmdlist_wlc", "cmdlist_nexar", "cmdlist_vorsk", "cmdlist_tillo", "cmdlist_tillo_qca",
                          "cmdlist_tillo_bcm"}) {
      auto it = lists.find(k);
      write_file(dir / (std::string(k) + ".txt"), it != lists.end() ? it->second : "show clock\n");
      text += std::string(k) + " = " + k + ".txt\n";
    }
    // Readable by its owner only, as a file of passwords should be.
    write_file(dir / "config.ini", with_site_keys(dir.path(), text + rest));
    ::chmod((dir / "config.ini").c_str(), 0600);
  }

  testsupport::ProcessResult run(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{testsupport::kelvarro_binary().string(), "-wd", dir.path().string() + "/"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return testsupport::run_process(argv, dir.path(), "", std::chrono::seconds(240));
  }

  fs::path day_folder() const {
    for (auto& y : fs::directory_iterator(dir / "data"))
      for (auto& m : fs::directory_iterator(y))
        for (auto& d : fs::directory_iterator(m)) return d.path();
    return {};
  }
};

// The part of the console output from the summary on.
inline std::string summary(const std::string& out) {
  auto p = out.find(std::string(60, '=') + "\n Summary");
  return p == std::string::npos ? "" : out.substr(p);
}

// The lines of the summary's error section.
inline std::set<std::string> error_lines(const std::string& out) {
  std::set<std::string> lines;
  const std::string rule(60, '=');
  auto p = out.find(rule + "\n Errors\n" + rule + "\n");
  if (p == std::string::npos) return lines;
  p += 2 * rule.size() + 10;
  for (auto end = out.find('\n', p); end != std::string::npos && out.compare(p, rule.size(), rule) != 0;
       p = end + 1, end = out.find('\n', p))
    lines.insert(out.substr(p, end - p));
  return lines;
}

inline std::string summary_text(long total, long processed, long failed, const std::vector<std::string>& errors) {
  std::string rule(60, '=');
  std::string s = rule + "\n Summary\n" + rule + "\n";
  s += "Total APs           : " + std::to_string(total) + "\n";
  s += "Processed APs       : " + std::to_string(processed) + "\n";
  s += "Failed APs          : " + std::to_string(failed) + "\n";
  s += rule + "\n Errors\n" + rule + "\n";
  for (const auto& e : errors) s += e + "\n";
  return s + rule + "\n";
}

inline const char* kCreds = "wlc_user = admin\nwlc_pasw = lab-pass\nwlc_enable = lab-pass\n"
                     "ap_user = admin\nap_pasw = lab-pass\nap_enable = lab-pass\n";

// APs listed by a controller are reached on ports 22 and 23 of their own addresses.
inline std::string ap_devices(const std::string& prefix, const std::string& controller) {
  return R"({"name": ")" + controller + R"(-v", "kind": "vorsk", "address": ")" + prefix + R"(.1", "model": "OVN-V2410E-A", "controller": ")" + controller + R"(", "location": "Main Hall"},
    {"name": ")" + controller + R"(-t", "kind": "tillo", "address": ")" + prefix + R"(.2", "model": "OVN-T4100I-E", "controller": ")" + controller + R"(", "location": "Roof"},
    {"name": ")" + controller + R"(-q", "kind": "tillo_qca", "address": ")" + prefix + R"(.3", "model": "OVN-T4150I-E", "controller": ")" + controller + R"(", "location": "Lab"},
    {"name": ")" + controller + R"(-b", "kind": "tillo_bcm", "address": ")" + prefix + R"(.4", "model": "OVN-T6250E-B", "controller": ")" + controller + R"(", "location": "Old Wing"})";
}

}  // namespace e2e
