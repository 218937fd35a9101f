// The fleet of the device lab: every simulated device with its behaviour, read from a
// JSON fleet file (format in tools/devsim/README.md) or generated for scale. The
// controllers' AP listings are filled in from the APs that name them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devsim/device.hpp"

namespace devsim {

struct Fleet {
  std::vector<std::unique_ptr<Device>> devices;
  // The device of that name, or nullptr.
  Device* find(const std::string& name);
};

// Both throw LabError whose message starts with the JSON path of the problem, such
// as "devices[3].kind: unknown kind 'foo'" (load_fleet: or with the file's name when
// the file cannot be read or is no JSON).
Fleet load_fleet(const std::filesystem::path& file);
Fleet parse_fleet(const nlohmann::json& document);

// A fleet for scale: controllers of both generations, each listing the same number
// of APs. Controllers get 127.1.x.y and APs 127.2.x.y upwards, in order; the APs
// cycle over the four AP kinds and over the lab's models of each (lab_ap_models.hpp),
// and alternate one- and two-word locations. FleetPlan is the shape of such a fleet;
// its flash_health_faults makes a few APs unhealthy, chosen by their place in the
// fleet, so the same plan always gives the same faults.
struct FleetPlan {
  int gen1_controllers = 1;
  int gen2_controllers = 1;
  int aps_per_controller = 4;
  std::string user = "admin";
  std::string password = "lab-pass";
  std::string enable_password = "lab-enable";
  std::optional<std::uint16_t> telnet_port = 23;  // absent: no Telnet service
  std::optional<std::uint16_t> ssh_port = 22;     // absent: no SSH service
  // A few Vorsk APs disagree with the rest about their flash health: among the Vorsk
  // APs that share a banner family and an image (so the poller compares their
  // digests), every fifth from the third on (fleet order) gets one fault, in turn: a
  // corrupt radio_fw_r0.bin, an empty pwr_table.img, an fsck that fails twice and
  // then passes, an fsck that always fails, an expired certificate. The first two of
  // every such group stay healthy, so the healthy digest is always the majority.
  bool flash_health_faults = false;
};

// The fleet file that generate_fleet reads, so a generated fleet can be saved and edited.
nlohmann::json generate_fleet_document(const FleetPlan& plan);
Fleet generate_fleet(const FleetPlan& plan);

}  // namespace devsim
