// What the whole-run tests of the export share: Vorsk APs that the settings file lists
// itself, the paths under which a run files their documents, a port that never
// answers, and the check of a start-up the export stops.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/unique_fd.hpp"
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

// A listener on 127.0.0.1:<port> that takes connections into its backlog and never
// answers, for as long as it is kept.
inline base::UniqueFd silent_listener(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 8) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  return fd;
}

// Runs one AP with the export settings `section` and expects the start-up to stop
// with status 1 and one error line holding `error` (a prompt's own text may stand
// before it on its line), the AP never contacted.
inline void expect_export_stops_startup(const std::string& section, const std::string& error) {
  Site site;
  site.start(export_fleet(1));
  site.settings(std::string("ap_mode = ssh\n") + kCreds, export_ap_list(1) + section);
  auto r = site.run();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ERROR: ", r.err.find("ERROR: ") + 1), std::string::npos) << r.err;
  EXPECT_TRUE(site.lab->transcript().entries("ex-1").empty()) << "a device was contacted";
}

}  // namespace e2e
