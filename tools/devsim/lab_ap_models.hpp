// The AP models of the lab: every part number a simulated AP may report, the AP kind
// it is, and what else the lab derives from it. The lab states these itself rather
// than reading the poller's model data, so that a wrong entry in the poller's tables
// is not mirrored by the lab and is caught instead: tests/devsim/model_agreement_test
// checks that the poller classifies every model here as this table says.
// Read-only constant data; any thread may use it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "tools/devsim/device.hpp"

namespace devsim {

struct LabApModel {
  std::string_view part_number;   // as "Product/Model Number" shows it: "OVN-V2410E-A"
  DeviceKind kind;                // the AP kind the poller must take it for
  bool tillo_software;            // runs Tillo software: its banner, image lines and ram: files
  std::string_view image_family;  // starts the name of the image directory in flash:
};

// The whole table. The first model of each AP kind is that kind's default; the
// fleet generator cycles over each kind's models in this order.
std::span<const LabApModel> lab_ap_models();

// The model with exactly that part number, or nullptr.
const LabApModel* find_lab_ap_model(std::string_view part_number);

// The models of one AP kind, in table order; empty for a controller kind.
std::vector<const LabApModel*> lab_ap_models_of(DeviceKind kind);

// The default model of an AP kind. Throws std::invalid_argument for a controller kind.
const LabApModel& default_lab_ap_model(DeviceKind kind);

}  // namespace devsim
