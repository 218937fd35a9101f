// A simulated device of the lab: how it is reached (address, ports, credentials),
// what it reports about itself, and the faults it is set to show. Read from the
// fleet file; the runtime counters are shared by the device's concurrent sessions.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace devsim {

enum class DeviceKind {
  Gen1Controller,  // first-generation controller: "User: " / "Password:" then " >"
  Gen2Controller,  // second-generation controller: "Username:" / "Password:", ">" then enable "#"
  VorskAp,
  TilloAp,     // Tillo AP whose model is in neither radio-chip list
  TilloQcaAp,  // Tillo AP with Qualcomm Atheros radios
  TilloBcmAp,  // Tillo AP with Broadcom radios
};

struct Device {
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
  // (extended by the device behaviour code)

  // --- runtime, shared by concurrent sessions ---
  std::atomic<long> sessions{0};           // connections accepted so far
  std::atomic<long> password_attempts{0};  // passwords received (all dialogues)
};

}  // namespace devsim
