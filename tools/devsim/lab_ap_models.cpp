// The lab's AP model table; see lab_ap_models.hpp.
#include "tools/devsim/lab_ap_models.hpp"

#include <array>
#include <stdexcept>

namespace devsim {
namespace {

using K = DeviceKind;

// Between them the models reach every part-number family the maker sells, each
// radio-chip model of the Tillo sub-kinds, and the Vorsk models whose image family
// differs from that of their neighbours (OVN-V2640, OVN-V3850, OVN-V3860), so that
// a slip in any one rule of the poller's tables shows in the agreement test.
constexpr std::array<LabApModel, 25> models{{
    // Vorsk APs.
    {"OVN-V2410E-A", K::VorskAp, false, "vk24"},
    {"OVN-V2210I-E", K::VorskAp, false, "vk22"},
    {"OVN-V2640I-B", K::VorskAp, false, "vk36"},
    {"OVN-V3610E-E", K::VorskAp, false, "vk36"},
    {"OVN-V2220E-A", K::VorskAp, false, "vk22"},
    {"OVN-V2230I-B", K::VorskAp, false, "vk22"},
    {"OVN-V2420I-E", K::VorskAp, false, "vk24"},
    {"OVN-V2610E-A", K::VorskAp, false, "vk24"},
    {"OVN-V3600I-E", K::VorskAp, false, "vk36"},
    {"OVN-V3820E-A", K::VorskAp, false, "vk38"},
    {"OVN-V3850I-E", K::VorskAp, false, "vk36"},
    {"OVN-V3860E-B", K::VorskAp, false, "vk36"},
    // Tillo APs.
    {"OVN-T4100I-E", K::TilloAp, true, "tl4k"},
    {"OVN-T8100E-A", K::TilloAp, true, "tl8k"},
    {"OVN-T4300E-A", K::TilloAp, true, "tl4k"},
    {"OVN-T6200I-E", K::TilloAp, true, "tl6k"},
    {"OVN-T6400E-B", K::TilloAp, true, "tl6k"},
    {"OVN-T8300I-E", K::TilloAp, true, "tl8k"},
    // APs with Qualcomm Atheros radios. The V3800 runs Vorsk software on the same
    // radio, so it is of this kind while its banner and files are Vorsk ones.
    {"OVN-T4150I-E", K::TilloQcaAp, true, "tl4k"},
    {"OVN-T8350E-B", K::TilloQcaAp, true, "tl8k"},
    {"OVN-V3800I-E", K::TilloQcaAp, false, "vk38"},
    {"OVN-T4350E-A", K::TilloQcaAp, true, "tl4k"},
    {"OVN-T8150I-E", K::TilloQcaAp, true, "tl8k"},
    // APs with Broadcom radios.
    {"OVN-T6250E-B", K::TilloBcmAp, true, "tl6k"},
    {"OVN-T6450I-E", K::TilloBcmAp, true, "tl6k"},
}};

}  // namespace

std::span<const LabApModel> lab_ap_models() { return models; }

const LabApModel* find_lab_ap_model(std::string_view part_number) {
  for (const LabApModel& m : models)
    if (m.part_number == part_number) return &m;
  return nullptr;
}

std::vector<const LabApModel*> lab_ap_models_of(DeviceKind kind) {
  std::vector<const LabApModel*> out;
  for (const LabApModel& m : models)
    if (m.kind == kind) out.push_back(&m);
  return out;
}

const LabApModel& default_lab_ap_model(DeviceKind kind) {
  for (const LabApModel& m : models)
    if (m.kind == kind) return m;
  throw std::invalid_argument("no AP model of a controller kind");
}

}  // namespace devsim
