// The fleet of the export tests: Vorsk APs that the settings file lists itself, and
// the paths under which a run files their documents.
#pragma once

#include <filesystem>
#include <string>

#include "e2e/site.hpp"

namespace e2e {

// Vorsk APs ex-1 to ex-N on 127.89.8.x; each answers a command after `latency_ms`.
inline std::string export_fleet(int n, int latency_ms = 0) {
  std::string devices;
  for (int i = 1; i <= n; ++i)
    devices += std::string(i > 1 ? ",\n" : "") + R"({"name": "ex-)" + std::to_string(i) +
               R"(", "kind": "vorsk", "address": "127.89.8.)" + std::to_string(i) +
               R"(", "model": "OVN-V2410E-A", "faults": {"latency_ms": )" + std::to_string(latency_ms) + "}}";
  return R"({"devices": [)" + devices + "]}";
}

// The [AP-List] section naming the APs of export_fleet(n).
inline std::string export_ap_list(int n) {
  std::string list = "[AP-List]\n";
  for (int i = 1; i <= n; ++i) list += "ex-" + std::to_string(i) + " = 127.89.8." + std::to_string(i) + "\n";
  return list;
}

// The path under which the run files the document of AP ex-<i>, as the header names it:
// the output folder "." joined with the default root "./data" and the day.
inline std::string export_doc_path(const Site& site, int i) {
  return "././" + (std::filesystem::relative(site.day_folder(), site.dir.path()) /
                   ("vorsk_ex-" + std::to_string(i) + ".log"))
                      .string();
}

}  // namespace e2e
