// The benchmarks' lab fleets; see bench_fleet.hpp.
#include "bench/bench_fleet.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "tools/devsim/device_kind.hpp"
#include "tools/devsim/fleet.hpp"
#include "tools/devsim/lab_ap_models.hpp"

namespace bench {

using nlohmann::json;

// Builds fleet documents as JSON and cuts them up for several labs. The generator supplies the
// device rows, which are then given names, kinds and models in place; one-AP controllers are
// appended to the same document. Splitting comes last, since it copies the defaults and the
// devices as they stand at that moment.
json controller_fleet(const std::string& controller, long aps, const std::vector<std::string>& kinds, long latency_ms,
                      const std::string& transport) {
  devsim::FleetPlan plan;
  plan.gen1_controllers = 0;
  plan.gen2_controllers = 1;
  plan.aps_per_controller = int(aps);
  // Dropping one port leaves the other transport as the only one served; a word other than "ssh"
  // selects telnet.
  if (transport == "ssh") plan.telnet_port.reset();
  else plan.ssh_port.reset();
  json doc = devsim::generate_fleet_document(plan);
  doc["defaults"]["faults"] = {{"latency_ms", latency_ms}};
  std::map<std::string, std::vector<const devsim::LabApModel*>> models;
  for (const auto& k : kinds) models[k] = devsim::lab_ap_models_of(*devsim::kind_from_word(k));
  long n = 0;
  for (json& d : doc["devices"]) {
    if (d["kind"] == "gen2") {
      d["name"] = controller;
      continue;
    }
    // The kind changes with every AP, so `kinds` must not be empty: its size is the divisor.
    const std::string& kind = kinds[std::size_t(n) % kinds.size()];
    const auto& list = models[kind];
    d["kind"] = kind;
    // The model index moves on once per full round of kinds. With two kinds, APs 0 and 1 get model
    // 0 of their kinds, and APs 2 and 3 get model 1.
    d["model"] = std::string(list[std::size_t(n / long(kinds.size())) % list.size()]->part_number);
    d["controller"] = controller;
    ++n;
  }
  return doc;
}

void add_one_ap_controller(json& doc, const std::string& name, int index, json ap_faults) {
  const std::string host = "127.250." + std::to_string(index) + ".";
  doc["devices"].push_back({{"name", name}, {"kind", "gen2"}, {"address", host + "1"}});
  json ap = {{"name", name + "-ap"}, {"kind", "vorsk"},   {"address", host + "2"},
             {"model", "OVN-V2410E-A"}, {"controller", name}, {"location", "Atrium"}};
  if (!ap_faults.is_null()) {
    ap_faults["latency_ms"] = doc["defaults"]["faults"]["latency_ms"];
    ap["faults"] = ap_faults;
  }
  doc["devices"].push_back(ap);
}

std::vector<json> split_fleet(const json& doc, const std::string& controller, std::size_t parts) {
  std::vector<json> out(std::max<std::size_t>(parts, 1), json{{"defaults", doc.value("defaults", json::object())},
                                                              {"devices", json::array()}});
  // A single part, which 0 also counts as, is the document itself, returned before anything is
  // parsed.
  if (out.size() == 1) return {doc};
  // Parsed while the fleet is still whole, because the rows the controller lists, with their MACs
  // and slots, are taken from here. `listing` points into it.
  const devsim::Fleet whole = devsim::parse_fleet(doc);
  const devsim::Device* listing = nullptr;
  for (const auto& d : whole.devices)
    if (d->name == controller) listing = d.get();
  if (!listing) throw std::runtime_error("no controller " + controller);
  std::vector<const json*> aps;
  for (const json& d : doc["devices"])
    if (d.value("controller", "") == controller) aps.push_back(&d);
  // APs from the share's start on go to the later parts, in order.
  const std::size_t share = (aps.size() + out.size() - 1) / out.size();
  // With 10 APs and 4 parts the share is 3, so AP 0 stays and APs 1-3, 4-6 and 7-9 go to parts 1,
  // 2 and 3.
  const std::size_t first_moved = aps.size() - share * (out.size() - 1);
  std::map<std::string, std::size_t> part_of;
  for (std::size_t i = first_moved; i < aps.size(); ++i)
    part_of[(*aps[i])["name"]] = 1 + (i - first_moved) / share;
  json rows = json::array();
  for (const auto& row : listing->listed_aps) {
    // An AP that stays still names the controller, so an extra row would list it twice.
    if (!part_of.contains(row.name)) continue;
    rows.push_back({{"name", row.name},
                    {"address", row.address},
                    {"model", row.model},
                    {"eth_mac", row.eth_mac},
                    {"radio_mac", row.radio_mac},
                    {"location", row.location},
                    {"slots", row.slots}});
  }
  for (json d : doc["devices"]) {
    const auto it = d.contains("name") ? part_of.find(d["name"]) : part_of.end();
    if (it != part_of.end()) {
      // The controller is not in this part's document, so the name would refer to nothing there.
      // `d` is a copy; the caller's document keeps it.
      d.erase("controller");
      out[it->second]["devices"].push_back(d);
      continue;
    }
    if (d["name"] == controller) {
      json& extra = d["extra_aps"];
      for (const json& r : rows) extra.push_back(r);
    }
    out[0]["devices"].push_back(d);
  }
  return out;
}

std::string address_of(const json& doc, const std::string& name) {
  for (const auto& d : doc["devices"])
    if (d["name"] == name) return d["address"];
  throw std::runtime_error("no device " + name);
}

}  // namespace bench
