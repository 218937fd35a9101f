// Import of APs from the AP-List section and from CSV inventory files.
#include <gtest/gtest.h>

#include "kelvarro/kelvarro.hpp"
#include "support/test_support.hpp"

using namespace kelvarro;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

struct Loaded {
  TempDir dir;
  std::unique_ptr<Kelvarro> k;
  std::vector<std::shared_ptr<marrik::Ap>> queued() {
    std::vector<std::shared_ptr<marrik::Ap>> out;
    while (k->work.q_ap_in.size()) out.push_back(*k->work.q_ap_in.get());
    return out;
  }
};

// Writes the CSV files given as (name, content) next to the settings file, whose
// "$DIR" is replaced by the folder.
std::unique_ptr<Loaded> load(std::string ini, const std::vector<std::pair<std::string, std::string>>& files = {}) {
  auto l = std::make_unique<Loaded>();
  for (auto& [name, content] : files) write_file(l->dir / name, content);
  ini = base::replace_all(ini, "$DIR", l->dir.path().string());
  write_file(l->dir / "config.ini", ini);
  l->k = std::make_unique<Kelvarro>(
      KelvarroOptions{.configfile = (l->dir / "config.ini").string(), .logtofile = false, .settings_only = true});
  return l;
}

const char* kHeader = "IPADDRESS_ADDRESS, APLOCATION,MODEL,LRADNAME ,ETHERNETMAC\n";

}  // namespace

TEST(ApListImport, NamesLowerCaseAndOnlyDottedQuadsCounted) {
  auto l = load(
      "[General]\nap_user = admin\nap_pasw = pw\n"
      "[AP-List]\nLobby-AP = 127.0.3.1\nshort = 10.1.1\nv6 = fe80::1\nfar = 127.0.3.2\n");
  auto aps = l->queued();
  ASSERT_EQ(aps.size(), 2u);
  EXPECT_EQ(aps[0]->hostname, "lobby-ap");
  EXPECT_EQ(aps[0]->mode, "ssh");  // no ap_mode in General
  EXPECT_EQ(aps[0]->port, 22);
  EXPECT_EQ(aps[0]->username, "admin");
  EXPECT_EQ(aps[0]->pasw_enable, "pw");
  EXPECT_EQ(aps[0]->basemac, "");
  EXPECT_EQ(aps[1]->hostname, "far");
  EXPECT_EQ(l->k->work.stats.get("ap_tot_count"), 2);
  EXPECT_EQ(l->k->work.stats.get("ap_proc_count"), 2);
}

TEST(CsvImport, ColumnsByNameInAnyOrder) {
  auto l = load("[General]\nap_mode = telnet\n[AP-CSV]\nsite = $DIR/aps.csv\n",
                {{"aps.csv", std::string(kHeader) + " 127.0.4.1 ,Main Hall,OVN-V2410I-E, ap-one ,aa:bb:cc:00:00:01\n"}});
  auto aps = l->queued();
  ASSERT_EQ(aps.size(), 1u);
  EXPECT_EQ(aps[0]->hostname, "ap-one");
  EXPECT_EQ(aps[0]->ipaddr, "127.0.4.1");
  EXPECT_EQ(aps[0]->ethmac, "aa:bb:cc:00:00:01");
  EXPECT_FALSE(aps[0]->basemac.has_value());
  EXPECT_EQ(aps[0]->location, "Main Hall");
  EXPECT_EQ(aps[0]->mode, "telnet");
  EXPECT_EQ(aps[0]->port, 23);
}

TEST(CsvImport, LocationFilterCountsEveryLine) {
  std::string csv = kHeader;
  const char* locs[] = {"A", "B", "C", "A", "B", "C", "A", "D", "A", "B"};
  for (int i = 0; i < 10; ++i)
    csv += "127.0.5." + std::to_string(i + 1) + "," + locs[i] + ",x,ap" + std::to_string(i) + ",m\n";
  // " B" keeps its blank, so a CSV location B matches neither entry.
  auto l = load("[General]\nloc_filter = on\nloc_list = A, B\n[AP-CSV]\nsite = $DIR/aps.csv\n", {{"aps.csv", csv}});
  EXPECT_EQ(l->queued().size(), 4u);
  EXPECT_EQ(l->k->work.stats.get("ap_tot_count"), 10);
  EXPECT_EQ(l->k->work.stats.get("ap_proc_count"), 4);
  EXPECT_EQ(l->k->work.stats.get("ap_fail_count"), 0);
}

TEST(CsvImport, FaultyLinesAreCountedByErrorText) {
  auto l = load(
      "[General]\n[AP-CSV]\nnoloc = $DIR/noloc.csv\nblank = $DIR/blank.csv\nmissing = $DIR/none.csv\n",
      {{"noloc.csv", "LRADNAME,IPADDRESS_ADDRESS,ETHERNETMAC\nap1,127.0.6.1,m\nap2,127.0.6.2,m\n"},
       {"blank.csv", std::string(kHeader) + "127.0.6.3,A,x,ap3,m\n\n"}});
  EXPECT_EQ(l->queued().size(), 1u);
  EXPECT_EQ(l->k->work.stats.get("ap_tot_count"), 4);
  EXPECT_EQ(l->k->work.stats.get("ap_fail_count"), 3);
  auto errors = l->k->work.error_stats.most_common();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].first, "missing column in CSV header: APLOCATION");
  EXPECT_EQ(errors[0].second, 2);
  EXPECT_EQ(errors[1].first, "CSV line has too few fields for column LRADNAME");
}

TEST(CsvImport, EmptyFileImportsNothing) {
  auto l = load("[General]\n[AP-CSV]\nsite = $DIR/aps.csv\n", {{"aps.csv", ""}});
  EXPECT_TRUE(l->queued().empty());
  EXPECT_EQ(l->k->work.stats.get("ap_tot_count"), 0);
}
