// Fleets for scale: a fleet document built from a few numbers, read back through
// parse_fleet so that generated and hand-written fleets follow the same rules.
#include <array>
#include <span>
#include <string_view>

#include "marrik/ap_models.hpp"
#include "tools/devsim/fleet.hpp"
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

struct ApKind {
  std::string_view word;
  std::span<const std::string_view> models;
};

const std::array<ApKind, 4> ap_kinds{{
    {"vorsk", marrik::sample_vorsk_models},
    {"tillo", marrik::sample_tillo_models},
    {"tillo_qca", marrik::sample_tillo_qca_models},
    {"tillo_bcm", marrik::sample_tillo_bcm_models},
}};

// One- and two-word locations in turn: the second-generation listing places the
// address differently for each.
constexpr std::array<std::string_view, 6> locations{"Atrium",  "Harbour Hall", "Library",
                                                    "North Wing", "Canteen", "Plant Room"};

}  // namespace

json generate_fleet_document(const FleetSpec& spec) {
  if (spec.gen1_controllers < 0 || spec.gen2_controllers < 0 || spec.aps_per_controller < 0)
    throw LabError("", "fleet generator: the counts must not be negative");
  const long controllers = long(spec.gen1_controllers) + spec.gen2_controllers;
  const long aps = controllers * spec.aps_per_controller;
  // Controllers take 127.1.x.y only; APs take 127.2.0.1 upwards.
  if (controllers > 254L * 256 || aps > 254L * 256 * 254)
    throw LabError("", "fleet generator: too many devices for the loopback addresses");

  json defaults = {{"user", spec.user},
                   {"password", spec.password},
                   {"enable_password", spec.enable_password},
                   {"telnet", spec.telnet_port ? json(*spec.telnet_port) : json(false)},
                   {"ssh", spec.ssh_port ? json(*spec.ssh_port) : json(false)}};
  json devices = json::array();
  long ap_index = 0;
  for (long c = 0; c < controllers; ++c) {
    const bool gen1 = c < spec.gen1_controllers;
    const long number = gen1 ? c + 1 : c - spec.gen1_controllers + 1;
    const std::string name = std::string(gen1 ? "gallix-" : "vorsk-") + std::to_string(number);
    devices.push_back({{"name", name}, {"kind", gen1 ? "gen1" : "gen2"}, {"address", address(1, c)}});
    for (int a = 0; a < spec.aps_per_controller; ++a, ++ap_index) {
      const ApKind& kind = ap_kinds[ap_index % ap_kinds.size()];
      const auto model = kind.models[(ap_index / ap_kinds.size()) % kind.models.size()];
      devices.push_back({{"name", name + "-ap-" + std::to_string(a + 1)},
                         {"kind", kind.word},
                         {"address", address(2, ap_index)},
                         {"model", model},
                         {"controller", name},
                         {"location", locations[ap_index % locations.size()]}});
    }
  }
  return {{"defaults", defaults}, {"devices", devices}};
}

Fleet generate_fleet(const FleetSpec& spec) { return parse_fleet(generate_fleet_document(spec)); }

}  // namespace devsim
