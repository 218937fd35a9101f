// The lab's AP model table against the poller's model data. The lab states the kind
// of each of its part numbers on its own, so the poller's reading of every one of them
// is checked here: a wrong entry in either table makes the two disagree. The poller
// reads the lab AP's own "show version", so the software rule (where the CAPWAP
// version stands) and the image family are checked along with the type.
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "marrik/ap.hpp"
#include "marrik/ap_models.hpp"
#include "marrik/ap_output.hpp"
#include "base/regex.hpp"
#include "tools/devsim/ap_commands.hpp"
#include "tools/devsim/ap_data.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/device_kind.hpp"
#include "tools/devsim/lab_ap_models.hpp"

using namespace devsim;
using nlohmann::json;

namespace {

// An AP record as the AP session starts it, before "show version" is read.
marrik::Ap blank_ap() { return marrik::Ap({.hostname = "ap-1", .ipaddr = "127.0.0.1", .mode = "ssh"}); }

// "show version" of a lab AP of that kind reporting `part_number`.
struct LabAp {
  LabAp(DeviceKind kind, std::string_view part_number) {
    device.name = device.prompt = "ap-1";
    device.kind = kind;
    device.ap = std::make_unique<ApData>(
        parse_ap_data(json{{"model", part_number}}, "devices[0].ap", kind, device.name));
  }
  std::string show_version() {
    auto reply = ap_command(device, *device.ap, "show version");
    return reply ? reply->output : "";
  }
  Device device;
};

// One model's agreement; a failed ASSERT ends only this model's check, so every
// disagreeing model shows up in one run.
void check_poller_reading(const LabApModel& model) {
  static const base::Regex tillo(marrik::Ap::tillo_pn);
  SCOPED_TRACE(std::string(model.part_number));
  // The poller takes the version by the Tillo rule exactly when the AP runs Tillo
  // software; the other way round it reads a wrong value or none.
  EXPECT_EQ(tillo.match(model.part_number).has_value(), model.tillo_software);
  LabAp lab(model.kind, model.part_number);
  marrik::Ap ap = blank_ap();
  ASSERT_NO_THROW(marrik::parse_ap_version(lab.show_version(), ap));
  EXPECT_EQ(ap.pn, std::string(model.part_number));
  EXPECT_EQ(ap.aptype, std::string(kind_word(model.kind)));
  EXPECT_EQ(ap.imagename, std::string(model.image_family));
  EXPECT_EQ(ap.capwap_version, lab.device.ap->capwap_version);
}

TEST(ModelAgreement, PollerReadsEveryLabModelAsTheLabStatesIt) {
  for (const LabApModel& model : lab_ap_models()) check_poller_reading(model);
}

// Each sample part number the poller keeps for a kind is of that kind by the poller's
// own reading, and is a lab model of that kind, so fixtures built on either agree.
TEST(ModelAgreement, PollerSamplesAreOfTheirKindInBothTables) {
  const std::pair<DeviceKind, std::span<const std::string_view>> samples[] = {
      {DeviceKind::VorskAp, marrik::sample_vorsk_models},
      {DeviceKind::TilloAp, marrik::sample_tillo_models},
      {DeviceKind::TilloQcaAp, marrik::sample_tillo_qca_models},
      {DeviceKind::TilloBcmAp, marrik::sample_tillo_bcm_models},
  };
  for (const auto& [kind, models] : samples) {
    ASSERT_FALSE(models.empty()) << kind_word(kind);
    for (std::string_view pn : models) {
      SCOPED_TRACE(std::string(pn));
      marrik::Ap ap = blank_ap();
      EXPECT_NO_THROW(marrik::parse_ap_version("Product/Model Number : " + std::string(pn) + "\n", ap));
      EXPECT_EQ(ap.aptype, std::string(kind_word(kind)));
      const LabApModel* lab = find_lab_ap_model(pn);
      EXPECT_TRUE(lab) << "not in the lab's table";
      if (lab) {
        EXPECT_EQ(kind_word(lab->kind), kind_word(kind));
      }
    }
  }
}

// Agreement only shows a wrong rule of the poller's tables if some lab model reaches
// it: every radio-chip model number must occur in a lab part number of that chip's
// kind, and every image-family prefix must begin some lab part number. The table has
// each AP kind and no part number twice.
TEST(ModelAgreement, LabModelsReachEveryRuleOfThePollerTables) {
  auto lab_model_containing = [](std::string_view chip_model, DeviceKind kind) {
    for (const LabApModel& m : lab_ap_models())
      if (m.kind == kind && m.part_number.find(chip_model) != std::string_view::npos) return true;
    return false;
  };
  for (std::string_view chip_model : marrik::bcm_models)
    EXPECT_TRUE(lab_model_containing(chip_model, DeviceKind::TilloBcmAp)) << chip_model;
  for (std::string_view chip_model : marrik::qca_models)
    EXPECT_TRUE(lab_model_containing(chip_model, DeviceKind::TilloQcaAp)) << chip_model;

  for (const auto& rule : marrik::image_family_rules)
    for (std::string_view prefix : rule.prefixes) {
      if (prefix.empty()) continue;
      bool reached = false;
      for (const LabApModel& m : lab_ap_models()) reached = reached || m.part_number.starts_with(prefix);
      EXPECT_TRUE(reached) << prefix;
    }

  std::set<std::string_view> seen;
  for (const LabApModel& m : lab_ap_models()) EXPECT_TRUE(seen.insert(m.part_number).second) << m.part_number;
  for (auto kind : {DeviceKind::VorskAp, DeviceKind::TilloAp, DeviceKind::TilloQcaAp, DeviceKind::TilloBcmAp})
    EXPECT_EQ(kind_word(default_lab_ap_model(kind).kind), kind_word(kind));
}

// The fleet file's model check follows the lab's table: a model of another kind and
// a part number the lab does not know are both refused, naming the value at fault.
TEST(ModelAgreement, FleetModelMustBeALabModelOfTheDevicesKind) {
  const std::pair<std::string, std::string> cases[] = {
      {"OVN-V3800I-E", "devices[2].ap.model: OVN-V3800I-E is a tillo_qca model, not vorsk"},
      {"OVN-T6450I-E", "devices[2].ap.model: OVN-T6450I-E is a tillo_bcm model, not vorsk"},
      {"OVN-V9910I-E", "devices[2].ap.model: OVN-V9910I-E is not a model of the lab (see lab_ap_models.cpp)"},
  };
  for (const auto& [model, message] : cases) {
    try {
      parse_ap_data(json{{"model", model}}, "devices[2].ap", DeviceKind::VorskAp, "ap-2");
      ADD_FAILURE() << "accepted " << model;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  for (const LabApModel& m : lab_ap_models())
    EXPECT_EQ(parse_ap_data(json{{"model", m.part_number}}, "x", m.kind, "ap-2").model, m.part_number);
}

}  // namespace
