// The lab fleets of the fleet-scale benchmarks: one second-generation controller
// listing many APs, and controllers that list a single AP.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench {

// A fleet document of one second-generation controller `controller` listing `aps`
// APs, which take the AP kinds in `kinds` in turn (each kind's lab models in turn);
// every device pauses `latency_ms` before each reply and serves only `transport`
// (ssh or telnet).
nlohmann::json controller_fleet(const std::string& controller, long aps, const std::vector<std::string>& kinds,
                                long latency_ms, const std::string& transport);

// Adds the controller `name` at 127.250.<index>.1 listing one Vorsk AP "<name>-ap" at
// 127.250.<index>.2. `ap_faults`, when not null, are the AP's faults, the fleet's
// latency_ms added.
void add_one_ap_controller(nlohmann::json& doc, const std::string& name, int index, nlohmann::json ap_faults = nullptr);

// The fleet `doc` as `parts` documents, for as many labs (a lab holds a listener for
// every AP, and one process may open only so many descriptors): the last parts take
// equal shares of the APs of `controller`, which no longer name it; the first keeps
// every other device, and the controller lists the APs moved out as extra rows, the
// same rows it listed them with before. Throws when the fleet does not parse.
std::vector<nlohmann::json> split_fleet(const nlohmann::json& doc, const std::string& controller, std::size_t parts);

// The address of the device `name` in the fleet document; throws when there is none.
std::string address_of(const nlohmann::json& doc, const std::string& name);

}  // namespace bench
