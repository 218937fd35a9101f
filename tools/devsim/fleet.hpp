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
  // A fault fleet: one AP in every faulty_every (0: none) misbehaves, the classes of
  // fault_classes() handed out in turn over the fleet (see planned_faults). In each
  // run of faulty_every APs the faulty one moves one place on, so faults meet every
  // AP kind. A class that does not fit an AP's kind waits for the next faulty AP.
  int faulty_every = 0;
  // The command of the APs' lists that the cut-off, endless and huge output faults aim at.
  std::string fault_command = "show radio summary";
};

// The fault classes of a fault fleet, in the order they are handed out:
//   refused_connection  the AP refuses every connection
//   wrong_password      every password is refused
//   refused_enable      every enable password is refused (Vorsk APs only)
//   silent_at_login     the AP writes nothing at all
//   silent_in_poll      stops answering at fault_command
//   close_mid_output    hangs up halfway through the output of fault_command
//   endless_output      fault_command's output never ends
//   slow_drip           every output goes out 64 bytes at a time, 20 ms apart
//   invalid_utf8        every output carries bytes that are no UTF-8
//   split_utf8          every output carries a character cut across two writes
//   changed_host_key    nothing in the fleet file: whoever runs the fleet gives the AP
//                       a new SSH host key (Lab::rotate_host_key, --rotate-host-key)
//   huge_output         fault_command returns 4 MiB
//   flash               an unhealthy flash: the flash-health faults in turn (Vorsk APs only)
//   upload_failure      an event file on flash whose upload fails (Vorsk APs only)
const std::vector<std::string>& fault_classes();

struct PlannedFault {
  std::string ap;           // the AP's name
  std::string fault_class;  // one of fault_classes()
};
// The faulty APs of a plan with their classes, in fleet order.
std::vector<PlannedFault> planned_faults(const FleetPlan& plan);

// The fleet file that generate_fleet reads, so a generated fleet can be saved and edited.
nlohmann::json generate_fleet_document(const FleetPlan& plan);
Fleet generate_fleet(const FleetPlan& plan);

}  // namespace devsim
