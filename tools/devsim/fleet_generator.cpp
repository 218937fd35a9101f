// Fleets for scale: a fleet document built from a few numbers, read back through
// parse_fleet so that generated and hand-written fleets follow the same rules.
#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <string_view>
#include <vector>

#include "tools/devsim/ap_data.hpp"
#include "tools/devsim/device_kind.hpp"
#include "tools/devsim/fleet.hpp"
#include "tools/devsim/lab_ap_models.hpp"
#include "tools/devsim/lab_error.hpp"

namespace devsim {
namespace {

using nlohmann::json;

// 127.<base + ...>.x.y for the n-th device (from 0) of a range, skipping host parts 0
// and 255, which some tools treat as network or broadcast addresses.
std::string address(int base, long n) {
  long host = n % 254 + 1;
  long third = (n / 254) % 256;
  long second = base + n / (254 * 256);
  return "127." + std::to_string(second) + "." + std::to_string(third) + "." + std::to_string(host);
}

constexpr std::array<DeviceKind, 4> ap_kinds{DeviceKind::VorskAp, DeviceKind::TilloAp, DeviceKind::TilloQcaAp,
                                              DeviceKind::TilloBcmAp};

// One- and two-word locations in turn: the second-generation listing places the
// address differently for each.
constexpr std::array<std::string_view, 6> locations{"Atrium",  "Harbour Hall", "Library",
                                                    "North Wing", "Canteen", "Plant Room"};

// The faults flash_health_faults hands out in turn, as "ap" objects.
json flash_health_fault(long turn) {
  switch (turn % 5) {
    case 0: return {{"md5_faults", {{"radio_fw_r0.bin", "corrupt"}}}};
    case 1: return {{"md5_faults", {{"pwr_table.img", "empty"}}}};
    case 2: return {{"fsck_fail_runs", 2}};
    case 3: return {{"fsck_always_fail", true}};
    default: return {{"certificates", json::array({{{"end_date", "08:12:45 UTC Mar 03 2024"}}})}};
  }
}

// Gives every fifth Vorsk AP of each group of alike APs (banner family and image
// family: the poller's file ids) a fault, from the third on.
void add_flash_health_faults(json& devices) {
  std::map<std::string, long> seen;  // group -> members so far
  long turn = 0;
  for (json& device : devices) {
    if (device["kind"] != kind_word(DeviceKind::VorskAp)) continue;
    const std::string part = device["model"];
    const LabApModel* model = find_lab_ap_model(part);
    const std::string group = default_ap_family(part) + "/" + std::string(model->image_family);
    if (seen[group]++ % 5 == 2) device["ap"] = flash_health_fault(turn++);
  }
}

// The "faults" object of a fault class, or null for a class the fleet file does not
// carry (changed_host_key; flash goes into the "ap" object).
json fault_object(const std::string& fault_class, const FleetPlan& plan) {
  if (fault_class == "refused_connection") return {{"refuse_connections", true}};
  if (fault_class == "wrong_password") return {{"reject_password", true}};
  if (fault_class == "refused_enable") return {{"wrong_enable", true}};
  if (fault_class == "silent_at_login") return {{"silent", "from_start"}};
  if (fault_class == "silent_in_poll") return {{"silent_from", json::array({plan.fault_command})}};
  if (fault_class == "close_mid_output") return {{"close_in_output", json::array({plan.fault_command})}};
  if (fault_class == "endless_output") return {{"endless_output", plan.fault_command}};
  if (fault_class == "slow_drip") return {{"slow_output", {{"chunk_bytes", 64}, {"delay_ms", 20}}}};
  if (fault_class == "invalid_utf8") return {{"invalid_utf8", true}};
  if (fault_class == "split_utf8") return {{"split_utf8", true}};
  if (fault_class == "huge_output") return {{"large_output", {{"command", plan.fault_command}, {"bytes", 4 << 20}}}};
  return nullptr;
}

// Whether an AP of that kind can show the fault class.
bool fits(const std::string& fault_class, const json& device) {
  if (fault_class == "refused_enable" || fault_class == "flash" || fault_class == "upload_failure")
    return device["kind"] == kind_word(DeviceKind::VorskAp);
  return true;
}

// Gives one AP in every plan.faulty_every its fault and returns who got which.
std::vector<PlannedFault> add_fault_fleet_faults(json& devices, const FleetPlan& plan) {
  std::vector<PlannedFault> planned;
  if (plan.faulty_every <= 0) return planned;
  const long every = plan.faulty_every;
  std::deque<std::string> due(fault_classes().begin(), fault_classes().end());
  long ap_index = 0, flash_turn = 0;
  for (json& device : devices) {
    if (device["kind"] == "gen1" || device["kind"] == "gen2") continue;
    const long n = ap_index++;
    if (n % every != (n / every) % every) continue;
    auto it = std::find_if(due.begin(), due.end(), [&](const std::string& c) { return fits(c, device); });
    if (it == due.end()) continue;
    const std::string fault_class = *it;
    due.erase(it);
    due.push_back(fault_class);
    if (json f = fault_object(fault_class, plan); !f.is_null()) device["faults"] = f;
    if (fault_class == "flash") device["ap"] = flash_health_fault(flash_turn++);
    if (fault_class == "upload_failure")
      device["ap"] = {{"flash_files", json::array({{{"name", "event.r0"}, {"upload_fault", "error"}}})}};
    planned.push_back({device["name"], fault_class});
  }
  return planned;
}

json fleet_document(const FleetPlan& plan, std::vector<PlannedFault>* planned) {
  if (plan.gen1_controllers < 0 || plan.gen2_controllers < 0 || plan.aps_per_controller < 0)
    throw LabError("", "fleet generator: the counts must not be negative");
  const long controllers = long(plan.gen1_controllers) + plan.gen2_controllers;
  const long aps = controllers * plan.aps_per_controller;
  // Controllers take 127.1.x.y only; APs take 127.2.0.1 upwards.
  if (controllers > 254L * 256 || aps > 254L * 256 * 254)
    throw LabError("", "fleet generator: too many devices for the loopback addresses");

  json defaults = {{"user", plan.user},
                   {"password", plan.password},
                   {"enable_password", plan.enable_password},
                   {"telnet", plan.telnet_port ? json(*plan.telnet_port) : json(false)},
                   {"ssh", plan.ssh_port ? json(*plan.ssh_port) : json(false)}};
  std::array<std::vector<const LabApModel*>, ap_kinds.size()> models;
  for (std::size_t k = 0; k < ap_kinds.size(); ++k) models[k] = lab_ap_models_of(ap_kinds[k]);

  json devices = json::array();
  long ap_index = 0;
  for (long c = 0; c < controllers; ++c) {
    const bool gen1 = c < plan.gen1_controllers;
    const long number = gen1 ? c + 1 : c - plan.gen1_controllers + 1;
    const std::string name = std::string(gen1 ? "gallix-" : "vorsk-") + std::to_string(number);
    devices.push_back({{"name", name}, {"kind", gen1 ? "gen1" : "gen2"}, {"address", address(1, c)}});
    for (int a = 0; a < plan.aps_per_controller; ++a, ++ap_index) {
      const std::size_t k = ap_index % ap_kinds.size();
      const LabApModel* model = models[k][(ap_index / ap_kinds.size()) % models[k].size()];
      devices.push_back({{"name", name + "-ap-" + std::to_string(a + 1)},
                         {"kind", kind_word(ap_kinds[k])},
                         {"address", address(2, ap_index)},
                         {"model", model->part_number},
                         {"controller", name},
                         {"location", locations[ap_index % locations.size()]}});
    }
  }
  if (plan.flash_health_faults) add_flash_health_faults(devices);
  std::vector<PlannedFault> faults = add_fault_fleet_faults(devices, plan);
  if (planned) *planned = std::move(faults);
  return {{"defaults", defaults}, {"devices", devices}};
}

}  // namespace

const std::vector<std::string>& fault_classes() {
  static const std::vector<std::string> classes{
      "refused_connection", "wrong_password", "refused_enable", "silent_at_login", "silent_in_poll",
      "close_mid_output",   "endless_output", "slow_drip",      "invalid_utf8",    "split_utf8",
      "changed_host_key",   "huge_output",    "flash",          "upload_failure"};
  return classes;
}

std::vector<PlannedFault> planned_faults(const FleetPlan& plan) {
  std::vector<PlannedFault> planned;
  fleet_document(plan, &planned);
  return planned;
}

json generate_fleet_document(const FleetPlan& plan) { return fleet_document(plan, nullptr); }

Fleet generate_fleet(const FleetPlan& plan) { return parse_fleet(generate_fleet_document(plan)); }

}  // namespace devsim
