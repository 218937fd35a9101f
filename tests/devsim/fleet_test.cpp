// Reading fleet files and generating fleets: values and their defaults, the JSON
// paths in errors, the controllers' AP listings as the poller's patterns read them,
// and the shipped demo fleet with its settings files.
#include "tools/devsim/fleet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "base/text.hpp"
#include "support/test_support.hpp"
#include "tools/devsim/ap_commands.hpp"
#include "tools/devsim/ap_data.hpp"
#include "tools/devsim/ap_summary.hpp"
#include "tools/devsim/lab_ap_models.hpp"
#include "tools/devsim/lab_error.hpp"

namespace devsim {
namespace {

using nlohmann::json;

// One fixture feeds the parse test and both listing tests, so a changed entry shifts their
// expected rows. wlc1 owns ap-b and the extra row ghost, wlc2 owns ap-a and ap-c, and the doubled
// blanks in "Harbour  Hall" and "show  foo" exercise the tidying of text.
json small_fleet() {
  return json::parse(R"({
    "defaults": {"user": "ops", "password": "pw", "telnet": false},
    "devices": [
      {"name": "wlc1", "kind": "gen1", "address": "127.1.0.1", "prompt": "Lab-WLC",
       "crash_files": ["ap-b_lrad.crash"],
       "extra_aps": [{"name": "ghost", "address": "127.2.9.9", "location": "Roof Top"}]},
      {"name": "wlc2", "kind": "gen2", "address": "127.1.0.2", "telnet": 2323, "ssh": false,
       "enable_password": "en", "faults": {"split_prompt": true}},
      {"name": "ap-a", "kind": "vorsk", "address": "127.2.0.1", "controller": "wlc2",
       "location": "Atrium", "model": "OVN-V2640I-B"},
      {"name": "ap-b", "kind": "tillo_bcm", "address": "127.2.0.2", "controller": "wlc1",
       "location": "Harbour  Hall", "eth_mac": "aa:bb:cc:dd:ee:01", "prompt": "AP-B"},
      {"name": "ap-c", "kind": "tillo_qca", "address": "127.2.0.3", "controller": "wlc2",
       "location": "North Wing", "replies": {"show  foo": "bar"}}
    ]
  })");
}

TEST(FleetParse, ReadsDevicesAppliesDefaultsAndLinksApsToTheirControllers) {
  Fleet f = parse_fleet(small_fleet());
  ASSERT_EQ(f.devices.size(), 5u);
  Device& wlc1 = *f.find("wlc1");
  EXPECT_EQ(wlc1.kind, DeviceKind::Gen1Controller);
  EXPECT_EQ(wlc1.user, "ops");
  EXPECT_EQ(wlc1.enable_password, "pw");  // defaults to the password
  EXPECT_FALSE(wlc1.telnet_port);         // "telnet": false in the defaults
  // Neither wlc1 nor the defaults give an SSH port or a page length, so 22 and 20 are the reader's
  // own fallbacks.
  EXPECT_EQ(wlc1.ssh_port, 22);
  EXPECT_EQ(wlc1.prompt, "Lab-WLC");
  EXPECT_EQ(wlc1.page_lines, 20);

  Device& wlc2 = *f.find("wlc2");
  EXPECT_EQ(wlc2.telnet_port, 2323);  // the device's own value wins over the defaults
  EXPECT_FALSE(wlc2.ssh_port);
  EXPECT_TRUE(wlc2.faults.split_prompt);

  Device& ap_c = *f.find("ap-c");
  EXPECT_EQ(ap_c.kind, DeviceKind::TilloQcaAp);
  ASSERT_TRUE(ap_c.ap);
  // The fixture gives ap-c no model, so the reader has to pick one, and the device and its AP data
  // must agree on it.
  EXPECT_EQ(ap_c.model, ap_c.ap->model);
  // Command keys are stored with single blanks, so "show  foo" in the file is found as "show foo".
  // A reply written as a plain string becomes the output.
  EXPECT_EQ(ap_c.replies.at("show foo").output, "bar");
  EXPECT_EQ(f.find("ap-a")->model, "OVN-V2640I-B");
  // An unknown name gives null rather than an error, so the lookups dereferenced above depend on
  // names that the fixture holds.
  EXPECT_EQ(f.find("nobody"), nullptr);

  // Listings hold each controller's APs in fleet order, then its extra rows; the
  // listed name is the AP's prompt name, locations are tidied to single blanks.
  auto names = [](const Device& c) {
    // Each row is flattened to name@address@location, so one vector comparison checks the row
    // count, the order and all three values.
    std::vector<std::string> out;
    for (const auto& row : c.listed_aps) out.push_back(row.name + "@" + row.address + "@" + row.location);
    return out;
  };
  EXPECT_EQ(names(wlc1), (std::vector<std::string>{"AP-B@127.2.0.2@Harbour Hall", "ghost@127.2.9.9@Roof Top"}));
  EXPECT_EQ(names(wlc2), (std::vector<std::string>{"ap-a@127.2.0.1@Atrium", "ap-c@127.2.0.3@North Wing"}));
  EXPECT_EQ(wlc1.listed_aps[0].eth_mac, "aa:bb:cc:dd:ee:01");
  // The last three bytes, 02:00:01, match the last three octets of 127.2.0.1. ap-b gives its own
  // eth_mac, which is used as it stands.
  EXPECT_EQ(wlc2.listed_aps[0].eth_mac, "02:4f:56:02:00:01");  // derived from the address
}

// --- the listings, matched with the poller's own patterns ---

std::vector<std::smatch> rows_matching(const std::string& text, const std::regex& pattern,
                                       std::vector<std::string>& keep) {
  // An smatch holds iterators into the string it matched, not a copy. The caller therefore owns
  // the lines, and must keep them alive and unchanged for as long as it reads the groups.
  keep = base::split_lines(text);
  std::vector<std::smatch> out;
  for (const auto& line : keep) {
    std::smatch m;
    // match_continuous ties the match to the start of the line but does not require it to reach
    // the end, so text after the last group is allowed.
    if (std::regex_search(line, m, pattern, std::regex_constants::match_continuous)) out.push_back(m);
  }
  return out;
}

TEST(FleetListings, FirstGenerationRowsGiveNameModelMacAndAddress) {
  Fleet f = parse_fleet(small_fleet());
  // Group 4 is the repeated pair inside the MAC, so the columns after the MAC start at group 5 and
  // the address lands in group 7. The greedy group 5 takes in free text with blanks, which keeps
  // the address in the same group for one-word and two-word locations.
  const std::regex gen1(R"((\S+)\s+\d+\s+(\S+)\s+((\w{2}:){5}\w{2})\s+(.*)\s\s(\w{2})\s+(\S+)\s+\d+)");
  std::vector<std::string> lines;
  auto rows = rows_matching(gen1_ap_summary(*f.find("wlc1")), gen1, lines);
  ASSERT_EQ(rows.size(), 2u);  // the header and rule lines do not match
  EXPECT_EQ(rows[0][1], "AP-B");
  EXPECT_EQ(rows[0][2], f.find("ap-b")->model);
  EXPECT_EQ(rows[0][3], "aa:bb:cc:dd:ee:01");
  EXPECT_EQ(rows[0][7], "127.2.0.2");
  EXPECT_EQ(rows[1][1], "ghost");
  EXPECT_EQ(rows[1][7], "127.2.9.9");
}

TEST(FleetListings, SecondGenerationAddressIsGroupEightForOneWordAndNineForTwoWordLocations) {
  Fleet f = parse_fleet(small_fleet());
  // Every group but the last is a single word, so a location of two words fills two groups and
  // pushes the address along by one: "Atrium" leaves it in group 8, "North Wing" moves it to group
  // 9.
  const std::regex gen2(R"((\S+)\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(.+))");
  std::vector<std::string> lines;
  auto rows = rows_matching(gen2_ap_summary(*f.find("wlc2")), gen2, lines);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "ap-a");
  EXPECT_EQ(rows[0][3], "OVN-V2640I-B");
  EXPECT_EQ(rows[0][4], "02:4f:56:02:00:01");
  EXPECT_EQ(rows[0][8], "127.2.0.1");  // one-word location
  EXPECT_EQ(rows[1][9], "127.2.0.3");  // two-word location
  // A one-word row matches only because it ends in two blanks.
  for (const auto& line : lines)
    if (line.starts_with("ap-a")) {
      // After the ninth word the pattern still wants blanks and then at least one more character.
      // With two trailing blanks, one serves the separator and the other serves the last group;
      // with a single blank the row would be lost.
      EXPECT_TRUE(line.ends_with("  "));
    }
}

// --- errors ---

TEST(FleetParse, ErrorsNameTheJsonPathOfTheProblem) {
  // Starts from a valid controller and overwrites only the keys given, so each case shows just its
  // own defect. dev({}) passes a null value, which update() would reject with an exception, hence
  // the check.
  auto dev = [](json extra) {
    json d = {{"name", "x"}, {"kind", "gen2"}, {"address", "127.1.0.1"}};
    if (!extra.is_null()) d.update(extra);
    return d;
  };
  // Works like dev, but starts from a valid Vorsk AP with a name and address that do not clash
  // with dev's.
  auto ap = [](json extra) {
    json d = {{"name", "a"}, {"kind", "vorsk"}, {"address", "127.2.0.1"}};
    if (!extra.is_null()) d.update(extra);
    return d;
  };
  struct Case {
    json doc;
    std::string message;  // the start of the error text
  };
  const std::vector<Case> cases{
      {{{"devices", {dev({}), dev({{"name", "y"}, {"kind", "foo"}})}}}, "devices[1].kind: unknown kind 'foo'"},
      {{{"devices", {dev({{"address", "10.0.0.1"}})}}}, "devices[0].address: '10.0.0.1' is not a loopback"},
      {{{"devices", {dev({{"address", "127.1.0"}})}}}, "devices[0].address: '127.1.0' is not a loopback"},
      {{{"devices", {dev({}), dev({{"name", "y"}, {"telnet", false}})}}}, "devices[1].ssh: 127.1.0.1 port 22 is already used by devices[0]"},
      {{{"devices", {dev({}), dev({{"address", "127.1.0.9"}})}}}, "devices[1].name: 'x' is already the name of devices[0]"},
      {{{"devices", {dev({{"name", "../x"}})}}}, "devices[0].name: '../x'"},
      {{{"devices", {dev({{"colour", "red"}})}}}, "devices[0].colour: unknown key"},
      {{{"devices", {dev({{"crash_files", json::array()}})}}}, "devices[0].crash_files: not used by a gen2 device"},
      {{{"devices", {dev({{"telnet", 70000}})}}}, "devices[0].telnet: must be from 0 to 65535"},
      {{{"devices", {dev({{"faults", {{"silent", "sometimes"}}}})}}}, "devices[0].faults.silent: expected"},
      {{{"devices", {dev({{"faults", {{"slow_output", {{"chunk_bytes", 0}}}}}})}}}, "devices[0].faults.slow_output.chunk_bytes: must be from 1"},
      {{{"devices", {dev({{"replies", {{"show x", {{"outptu", "y"}}}}}})}}}, "devices[0].replies.show x.outptu: unknown key"},
      {{{"devices", {dev({{"uptime", "1 day. 2 hours"}})}}}, "devices[0].uptime: must hold neither"},
      {{{"devices", {dev({{"kind", "gen1"}, {"certificate", {{"not_after", "2031-02-30 00:00:00"}}}})}}}, "devices[0].certificate.not_after: expected a date"},
      {{{"devices", {dev({{"extra_aps", {{{"name", "g"}, {"address", "127.3.0.1"}, {"location", "A B C"}}}}})}}}, "devices[0].extra_aps[0].location: a location is one or two words"},
      {{{"devices", {dev({}), ap({{"controller", "nope"}})}}}, "devices[1].controller: no controller named 'nope'"},
      {{{"devices", {dev({}), ap({{"controller", "a"}})}}}, "devices[1].controller: 'a' is not a controller"},
      {{{"devices", {ap({{"model", "OVN-T6250E-B"}})}}}, "devices[0].ap.model: OVN-T6250E-B is a tillo_bcm model"},
      {{{"devices", {ap({{"model", "OVN-V2410E-A"}, {"ap", {{"model", "OVN-V2410E-A"}}}})}}}, "devices[0].model: given both"},
      {{{"devices", {dev({{"faults", {{"hang_up_in_dialogue", "copy"}}}})}}}, "devices[0].faults.hang_up_in_dialogue: expected true, false or a list"},
      {{{"devices", {dev({{"faults", {{"hang_up_in_dialog", true}}}})}}}, "devices[0].faults.hang_up_in_dialog: unknown key"},
      {{{"devices", {ap({{"ap", {{"flash_files", {{{"name", "f"}, {"size", 3}, {"content", "ab"}}}}}}})}}}, "devices[0].ap.flash_files[0].size: content is 2 bytes long"},
      {{{"devices", {ap({{"ap", {{"ram_files", {{{"name", "f"}, {"contents", "ab"}}}}}}})}}}, "devices[0].ap.ram_files[0].contents: unknown key"},
      {{{"devices", {ap({{"ap", {{"transfer_limit_ms", 0}}}})}}}, "devices[0].ap.transfer_limit_ms: expected 1 to 600000"},
      {{{"defaults", {{"faults", {{"latency_ms", -1}}}}}, {"devices", {dev({})}}}, "defaults.faults.latency_ms: must be from 0"},
      {{{"defaults", {{"name", "x"}}}, {"devices", json::array()}}, "defaults.name: must be given per device"},
      {{{"device", json::array()}}, "device: unknown key"},
  };
  // Only the start of the text is compared, so the wording after the given prefix may change
  // freely. The JSON path comes first in the message, which makes a wrong index or key fail the
  // case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      parse_fleet(c.doc);
      // Reached only when parsing succeeds. It records a failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const LabError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
    }
  }
}

TEST(FleetLoad, UnreadableOrMalformedFilesNameTheFile) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "bad.json", "{\"devices\": [");
  // One file does not exist and the other stops inside an open array. Both must surface as
  // LabError, since an exception of another type, such as the JSON library's own, would get past
  // the catch.
  for (const char* name : {"missing.json", "bad.json"}) {
    try {
      load_fleet(dir / name);
      ADD_FAILURE() << name;
    } catch (const LabError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

// --- the generator ---

TEST(FleetGenerator, ControllersOfBothGenerationsListTheirApsOfEveryKind) {
  FleetPlan plan;
  plan.gen1_controllers = 2;
  plan.gen2_controllers = 1;
  plan.aps_per_controller = 300;  // more than one /24 of AP addresses
  plan.telnet_port.reset();
  Fleet f = generate_fleet(plan);
  // Three controllers with 300 APs each make 900 APs, and the controllers count as devices too.
  ASSERT_EQ(f.devices.size(), 3u + 900u);

  std::set<std::string> addresses;
  std::map<DeviceKind, int> kinds;
  std::set<std::string> models;
  for (const auto& d : f.devices) {
    // insert() reports false for a value already in the set, so an address handed out twice fails
    // here and is printed.
    EXPECT_TRUE(addresses.insert(d->address).second) << d->address;
    EXPECT_FALSE(d->telnet_port);
    EXPECT_EQ(d->ssh_port, 22);
    EXPECT_EQ(d->password, plan.password);
    ++kinds[d->kind];
    if (is_ap(d->kind)) models.insert(d->model);
  }
  // 225 APs of each kind are enough to reach every lab model of that kind.
  std::set<std::string> lab_models;
  for (const LabApModel& m : lab_ap_models()) lab_models.insert(std::string(m.part_number));
  // Comparing whole sets works both ways: no lab model may be left out, and no AP may carry a
  // model that the lab table lacks.
  EXPECT_EQ(models, lab_models);
  EXPECT_EQ(kinds[DeviceKind::Gen1Controller], 2);
  EXPECT_EQ(kinds[DeviceKind::Gen2Controller], 1);
  // 900 APs shared evenly among the four AP kinds give 225 of each.
  for (auto k : {DeviceKind::VorskAp, DeviceKind::TilloAp, DeviceKind::TilloQcaAp, DeviceKind::TilloBcmAp})
    EXPECT_EQ(kinds[k], 225);

  const Device* c = f.find("vorsk-1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->address, "127.1.0.3");
  ASSERT_EQ(c->listed_aps.size(), 300u);
  // The set keeps distinct word counts, so locations of one word and of two must both occur, and
  // no others. The reader refuses three words, and the second-generation listing shifts its
  // address column between the two forms.
  std::set<std::size_t> word_counts;
  for (const auto& row : c->listed_aps) word_counts.insert(base::split_words(row.location).size());
  EXPECT_EQ(word_counts, (std::set<std::size_t>{1, 2}));
  EXPECT_EQ(f.find("gallix-1-ap-255")->address, "127.2.1.1");
}

TEST(FleetGenerator, RefusesNegativeCounts) {
  FleetPlan plan;
  plan.aps_per_controller = -1;
  EXPECT_THROW(generate_fleet(plan), LabError);
  plan.aps_per_controller = 0;
  // Zero APs is a valid plan, and the two devices left are the controllers of the default plan.
  EXPECT_EQ(generate_fleet(plan).devices.size(), 2u);
}

TEST(FleetGenerator, FlashHealthFaultsLeaveTheHealthyDigestTheMajorityOfEveryFile) {
  FleetPlan plan;
  plan.gen1_controllers = 2;
  plan.gen2_controllers = 2;
  plan.aps_per_controller = 40;  // 40 Vorsk APs over the lab's Vorsk models
  // Held in a variable: a range over a member of a temporary would outlive the temporary.
  const auto healthy = generate_fleet_document(plan);
  for (const auto& d : healthy["devices"]) EXPECT_FALSE(d.contains("ap"));
  plan.flash_health_faults = true;
  // Two builds from one plan must be identical, so the choice of faulty APs is repeatable and the
  // counts below do not vary from run to run.
  EXPECT_EQ(generate_fleet_document(plan), generate_fleet_document(plan));
  Fleet f = generate_fleet(plan);

  // What each Vorsk AP shows, by the file ids the poller builds (family word and full
  // file name): digest -> number of APs.
  std::map<std::string, std::map<std::string, int>> tally;
  std::map<std::string, int> faults;
  int vorsk = 0, unhealthy = 0;
  for (const auto& d : f.devices) {
    if (d->kind != DeviceKind::VorskAp) continue;
    ++vorsk;
    // A reference to the AP's live data, not a copy: fsck answers may change from one run to the
    // next, so the order and number of commands sent below matter.
    ApData& ap = *d->ap;
    auto out = [&](const std::string& line) { return ap_command(*d, ap, line)->output; };
    const std::string dir = "flash:/" + ap.image_dir + "/";
    std::set<std::string> seen;
    for (const ApImageFile& file : ap.image_files) {
      const std::string text = out("verify /md5 " + dir + file.name);
      const auto at = text.find(") = ");
      ASSERT_NE(at, std::string::npos) << text;
      // Skips the four characters of ") = " and takes the rest of the output as the digest.
      const std::string digest = text.substr(at + 4);
      ++tally[ap.family + "_" + dir + file.name][digest];
      if (digest == "d41d8cd98f00b204e9800998ecf8427e") seen.insert("empty");
    }
    // A corrupt digest looks like any other digest, so this class is read from the AP's data
    // instead of its output.
    for (const ApImageFile& file : ap.image_files)
      if (file.md5_fault == Md5Fault::Corrupt) seen.insert("corrupt");
    // "problems found" also occurs inside "no problems found", so the second search is needed to
    // rule out a clean result.
    const std::string first = out("fsck flash:");
    if (first.find("problems found") != std::string::npos && first.find("no problems") == std::string::npos) {
      bool cleared = false;
      // Up to three further runs, stopping at the first clean one. An AP that turns clean counts
      // as recovering; one that still reports problems after four runs in all counts as failing.
      for (int run = 0; run < 3 && !cleared; ++run) cleared = out("fsck flash:").find("no problems") != std::string::npos;
      seen.insert(cleared ? "fsck recovers" : "fsck fails");
    }
    if (out("show crypto pki cert").find("end   date: 08:12:45 UTC Mar 03 2024") != std::string::npos)
      seen.insert("expired certificate");
    // An AP carries at most one class of fault. Because seen is a set, several empty files on one
    // AP still count as one class.
    EXPECT_LE(seen.size(), 1u) << d->name;
    for (const auto& fault : seen) ++faults[fault];
    unhealthy += !seen.empty();
  }
  // The five are empty, corrupt, fsck recovers, fsck fails and expired certificate; each has to
  // turn up on at least one AP.
  EXPECT_EQ(faults.size(), 5u);
  EXPECT_GT(unhealthy, 0);
  // Whole-number form of "at most a quarter": with 40 Vorsk APs, up to 10 may be unhealthy.
  EXPECT_LE(unhealthy * 4, vorsk);
  for (const auto& [file_id, digests] : tally) {
    // A file with a single digest has no rival to outnumber.
    if (digests.size() < 2) continue;
    std::vector<int> counts;
    for (const auto& [digest, n] : digests) counts.push_back(n);
    // Sorting through reverse iterators puts the largest count first. The comparison below is
    // strict, so counts of 3 and 1 pass while a tie of 2 and 2 fails.
    std::sort(counts.rbegin(), counts.rend());
    EXPECT_GT(counts[0], counts[1]) << file_id;
  }
}

// --- the shipped demo ---

std::filesystem::path fleets_dir() {
  // Found from the source tree's resource folder, so the test reads the demo files where they are
  // kept in the source.
  return testsupport::source_resources_dir().parent_path() / "tools" / "devsim" / "fleets";
}

TEST(DemoFleet, CoversEveryKindAndItsSettingsFilesPointAtItsControllers) {
  Fleet f = load_fleet(fleets_dir() / "demo.json");
  std::map<DeviceKind, int> kinds;
  for (const auto& d : f.devices) ++kinds[d->kind];
  // Six kinds means both controller generations and all four AP kinds.
  EXPECT_EQ(kinds.size(), 6u);

  // Each settings file names one generation's controllers by address, and every AP
  // such a controller lists is a device of the fleet on its own address.
  for (auto [file, kind] : {std::pair{"demo-config.ini", DeviceKind::Gen1Controller},
                            std::pair{"demo-config-gen2.ini", DeviceKind::Gen2Controller}}) {
    SCOPED_TRACE(file);
    std::string text = testsupport::read_file(fleets_dir() / file);
    int controllers = 0;
    for (const auto& line : base::split_lines(text)) {
      auto words = base::split(line, "=");
      // Only lines of the form "ipaddr = address" count; section headings, other keys and lines
      // with a second "=" are passed over.
      if (words.size() != 2 || base::strip(words[0]) != "ipaddr") continue;
      ++controllers;
      // Reset for every line, so an address that belongs to no device stops the test and shows the
      // line at fault.
      const Device* c = nullptr;
      for (const auto& d : f.devices)
        if (d->address == base::strip(words[1])) c = d.get();
      ASSERT_TRUE(c) << line;
      EXPECT_EQ(c->kind, kind);
      for (const auto& row : c->listed_aps) {
        // Rows carry the AP's prompt name while find() goes by device name, so demo APs must keep
        // the two equal, and an extra row for an AP outside the fleet would fail here.
        const Device* ap = f.find(row.name);
        ASSERT_TRUE(ap) << row.name;
        EXPECT_EQ(ap->address, row.address);
      }
    }
    // Without this, a settings file with no ipaddr line would pass with nothing checked.
    EXPECT_GE(controllers, 1);
  }
}

TEST(FleetGenerator, FaultFleetHandsEveryClassOutInTurnToOneApInTen) {
  FleetPlan plan;
  plan.gen1_controllers = 1;
  plan.gen2_controllers = 1;
  plan.aps_per_controller = 150;
  plan.faulty_every = 10;
  const auto planned = planned_faults(plan);
  // Two controllers with 150 APs each give 300 APs, and one in ten makes 30 faults.
  ASSERT_EQ(planned.size(), 30u);
  const auto document = generate_fleet_document(plan);
  std::map<std::string, json> by_name;
  // Indexed by name so that each planned fault can be looked up in the document; at() below throws
  // if the plan names an AP the document lacks.
  for (const auto& d : document["devices"]) by_name[d["name"]] = d;
  std::map<std::string, int> per_class;
  std::set<std::string> kinds;
  for (const auto& f : planned) {
    SCOPED_TRACE(f.ap + " " + f.fault_class);
    ++per_class[f.fault_class];
    const json& d = by_name.at(f.ap);
    kinds.insert(d["kind"]);
    // These three classes may only be given to Vorsk APs; the others may fall on any kind.
    if (f.fault_class == "refused_enable" || f.fault_class == "flash" || f.fault_class == "upload_failure") {
      EXPECT_EQ(d["kind"], "vorsk");
    }
    // Only the host-key class leaves the fleet file as it is.
    EXPECT_EQ(d.contains("faults") || d.contains("ap"), f.fault_class != "changed_host_key");
  }
  // Every class known to the lab must be used at least once within the 30 faults, and below, all
  // four AP kinds must receive some.
  EXPECT_EQ(per_class.size(), fault_classes().size());
  for (const auto& [c, n] : per_class) EXPECT_GE(n, 1) << c;
  EXPECT_EQ(kinds.size(), 4u);
  // Parsed by the lab's own reader, the same plan gives the same fleet.
  EXPECT_NO_THROW(generate_fleet(plan));
  // The document does not change between builds, which is what lets planned_faults describe a
  // fleet generated separately from the same plan.
  EXPECT_EQ(generate_fleet_document(plan), document);
  int faulty = 0;
  for (const auto& d : document["devices"]) {
    faulty += d.contains("faults") || d.contains("ap");
  }
  // The loop above walks the whole document, not just the planned APs, so a fault written to an
  // unplanned device would raise the count. Were 3 of the 30 host-key faults, 27 devices would
  // have to show one.
  EXPECT_EQ(faulty, 30 - per_class["changed_host_key"]);
}

}  // namespace
}  // namespace devsim
