// A simulated device of the lab: how it is reached (address, ports, credentials),
// what it reports about itself, and the faults it is set to show. Read from the
// fleet file; the runtime counters are shared by the device's concurrent sessions.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "tools/devsim/faults.hpp"
#include "tools/devsim/reply.hpp"

namespace devsim {

struct ApData;  // ap_data.hpp, which needs DeviceKind from here

enum class DeviceKind {
  Gen1Controller,  // first-generation controller: "User: " / "Password:" then " >"
  Gen2Controller,  // second-generation controller: "Username:" / "Password:", ">" then enable "#"
  VorskAp,
  TilloAp,     // Tillo AP whose model is in neither radio-chip list
  TilloQcaAp,  // Tillo AP with Qualcomm Atheros radios
  TilloBcmAp,  // Tillo AP with Broadcom radios
};

// One row of a controller's "show ap summary".
struct ListedAp {
  std::string name;  // the AP's prompt name, which the client then expects to see
  std::string model;
  std::string eth_mac;
  std::string radio_mac;
  std::string address;
  std::string location;  // one or two words
  int slots = 2;
  int clients = 0;
};

// The device certificate a first-generation controller shows.
struct Certificate {
  std::string subject;
  base::DateTime not_before;
  base::DateTime not_after;
};

struct Device {
  Device();
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // --- reaching the device (used by the transports) ---
  std::string name;     // unique name in the fleet file; also the transcript file name
  DeviceKind kind = DeviceKind::VorskAp;
  std::string address;  // its own loopback address, 127.x.y.z
  std::optional<std::uint16_t> telnet_port;  // absent: no Telnet service
  std::optional<std::uint16_t> ssh_port;     // absent: no SSH service
  std::string user, password, enable_password;
  bool refuse_connections = false;  // accept, then close at once
  bool reject_password = false;     // every password is wrong (SSH auth and in-shell dialogues)
  bool telnet_negotiate = true;     // offer DO TERMINAL-TYPE and WILL ECHO on Telnet connect

  // --- behaviour, outputs and faults (see shell.hpp) ---
  std::string prompt;   // the name in its prompts; also its system name
  std::string model;    // product/model number
  std::string serial;
  std::string version;  // software version
  std::string uptime;   // uptime in the kind's own words
  std::string family = "Quarn";   // second generation: the software family word of "show version"
  std::string release = "Sarnow"; // second generation: the release word of "show version"
  Certificate certificate;        // first generation
  bool start_enabled = false;     // second generation and APs: log in straight to "#"
  int page_lines = 0;             // lines per page until paging is switched off; 0: never pages
  int max_login_failures = 3;     // in-shell login: closes after this many refusals; 0: never
  std::string country = "NL";     // controllers: the country column of the AP listing

  // APs: the controller that lists it ("" for none) and how it is listed there.
  std::string controller;
  std::string eth_mac, radio_mac, location;
  int slots = 2;

  // Controllers: the rows of "show ap summary", in fleet order (filled when the fleet
  // is read), and the AP crash files a first-generation controller holds.
  std::vector<ListedAp> listed_aps;
  std::vector<std::string> crash_files;

  // Per-command replies that replace the built-in ones; the reply to any command the
  // device does not know.
  std::map<std::string, Reply> replies;
  std::string default_reply;

  Faults faults;

  // APs: what the AP reports (versions, files, certificates, AP faults); it guards
  // its own changing state, so concurrent sessions may use it.
  std::unique_ptr<ApData> ap;

  // --- runtime, shared by concurrent sessions ---
  std::atomic<long> sessions{0};           // connections accepted so far
  std::atomic<long> password_attempts{0};  // passwords received (all dialogues)
};

bool is_controller(DeviceKind kind);
bool is_ap(DeviceKind kind);

}  // namespace devsim
