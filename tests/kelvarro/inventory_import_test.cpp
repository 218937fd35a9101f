// Import of APs from the AP-List section and from CSV inventory files.
#include <gtest/gtest.h>

#include "kelvarro/kelvarro.hpp"
#include "support/test_support.hpp"

using namespace kelvarro;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Keeps the results of one import together with its folder, because tests still need the folder's
// path after load, for instance to turn error texts back into their "$DIR" form.
struct Loaded {
  TempDir dir;
  Settings settings;
  DeviceSelection selection;
  Run work;
  // Takes the APs out of the queue in queue order, so a second call returns an empty vector. Tests
  // that look at single APs therefore keep the result. The counters in work.stats are not touched
  // by this.
  std::vector<std::shared_ptr<marrik::Ap>> queued() {
    std::vector<std::shared_ptr<marrik::Ap>> out;
    while (work.q_ap_in.size()) out.push_back(*work.q_ap_in.get());
    return out;
  }
};

// Writes the CSV files given as (name, content) next to the settings file, whose
// "$DIR" is replaced by the folder.
std::unique_ptr<Loaded> load(std::string ini, const std::vector<std::pair<std::string, std::string>>& files = {}) {
  auto l = std::make_unique<Loaded>();
  // The CSV files and the settings file must be on disk before load_settings runs, since the
  // settings refer to the CSV files by path.
  for (auto& [name, content] : files) write_file(l->dir / name, content);
  ini = base::replace_all(ini, "$DIR", l->dir.path().string());
  write_file(l->dir / "config.ini", ini);
  TerminalPrompter terminal;
  l->settings = load_settings((l->dir / "config.ini").string(), terminal, program_logger());
  // work is handed to this call alone, so the queue, counters and error texts that the tests check
  // are filled here. It needs imported_aps from load_settings, hence the order. selection is left
  // as constructed; filters under test come from the settings text.
  queue_imported_aps(l->settings.imported_aps, l->selection, l->work);
  return l;
}

// The blanks around APLOCATION and LRADNAME are deliberate: both columns must still be found by
// name. MODEL sits between the columns that are read, so a reader that relied on fixed positions
// would be noticed.
const char* kHeader = "IPADDRESS_ADDRESS, APLOCATION,MODEL,LRADNAME ,ETHERNETMAC\n";

}  // namespace

TEST(ApListImport, NamesLowerCaseAndOnlyDottedQuadsCounted) {
  auto l = load(
      "[General]\nap_user = admin\nap_pasw = pw\n"
      "[AP-List]\nLobby-AP = 127.0.3.1\nshort = 10.1.1\nv6 = fe80::1\nfar = 127.0.3.2\n");
  auto aps = l->queued();
  // "10.1.1" has three parts and "fe80::1" is no dotted quad, so two of the four entries remain.
  // Both are passed over before counting, which is why ap_tot_count below is 2 and not 4.
  ASSERT_EQ(aps.size(), 2u);
  EXPECT_EQ(aps[0]->hostname, "lobby-ap");
  EXPECT_EQ(aps[0]->mode, "ssh");  // no ap_mode in General
  EXPECT_EQ(aps[0]->port, 22);
  EXPECT_EQ(aps[0]->username, "admin");
  // The settings give ap_pasw only, and it serves as the enable password as well.
  EXPECT_EQ(aps[0]->pasw_enable, "pw");
  // An AP from AP-List gets an empty basemac, while one from a CSV file has none set at all, as
  // the next test checks. Code that reads the field has to cope with both.
  EXPECT_EQ(aps[0]->basemac, "");
  EXPECT_EQ(aps[1]->hostname, "far");
  EXPECT_EQ(l->work.stats.get("ap_tot_count"), 2);
  EXPECT_EQ(l->work.stats.get("ap_proc_count"), 2);
}

TEST(CsvImport, ColumnsByNameInAnyOrder) {
  auto l = load("[General]\nap_mode = telnet\n[AP-CSV]\nsite = $DIR/aps.csv\n",
                {{"aps.csv", std::string(kHeader) + " 127.0.4.1 ,Main Hall,OVN-V2410I-E, ap-one ,aa:bb:cc:00:00:01\n"}});
  // The row has blanks around the address and the name, and the checks below expect both without
  // them. The blank inside "Main Hall" stays.
  auto aps = l->queued();
  ASSERT_EQ(aps.size(), 1u);
  EXPECT_EQ(aps[0]->hostname, "ap-one");
  EXPECT_EQ(aps[0]->ipaddr, "127.0.4.1");
  EXPECT_EQ(aps[0]->ethmac, "aa:bb:cc:00:00:01");
  EXPECT_FALSE(aps[0]->basemac.has_value());
  EXPECT_EQ(aps[0]->location, "Main Hall");
  EXPECT_EQ(aps[0]->mode, "telnet");
  // No port is configured; 23 follows from ap_mode = telnet, as 22 follows from ssh in the test
  // above.
  EXPECT_EQ(aps[0]->port, 23);
}

TEST(CsvImport, LocationFilterCountsEveryLine) {
  std::string csv = kHeader;
  const char* locs[] = {"A", "B", "C", "A", "B", "C", "A", "D", "A", "B"};
  for (int i = 0; i < 10; ++i)
    csv += "127.0.5." + std::to_string(i + 1) + "," + locs[i] + ",x,ap" + std::to_string(i) + ",m\n";
  // " B" keeps its blank, so a CSV location B matches neither entry.
  auto l = load("[General]\nloc_filter = on\nloc_list = A, B\n[AP-CSV]\nsite = $DIR/aps.csv\n", {{"aps.csv", csv}});
  // The ten rows hold A four times, B three times, C twice and D once, so only the four A rows are
  // queued. The other six add to the total but count neither as processed nor as failed.
  EXPECT_EQ(l->queued().size(), 4u);
  EXPECT_EQ(l->work.stats.get("ap_tot_count"), 10);
  EXPECT_EQ(l->work.stats.get("ap_proc_count"), 4);
  EXPECT_EQ(l->work.stats.get("ap_fail_count"), 0);
}

TEST(CsvImport, FaultyLinesAreCountedByErrorText) {
  // noloc.csv loses both rows for want of the APLOCATION column; short.csv gives one good row and
  // one cut off after two fields. That makes 4 rows and 3 failures. The file that does not exist
  // adds neither rows nor an error text.
  auto l = load(
      "[General]\n[AP-CSV]\nnoloc = $DIR/noloc.csv\nshort = $DIR/short.csv\nmissing = $DIR/none.csv\n",
      {{"noloc.csv", "LRADNAME,IPADDRESS_ADDRESS,ETHERNETMAC\nap1,127.0.6.1,m\nap2,127.0.6.2,m\n"},
       {"short.csv", std::string(kHeader) + "127.0.6.3,A,x,ap3,m\n127.0.6.4,A\n"}});
  EXPECT_EQ(l->queued().size(), 1u);
  EXPECT_EQ(l->work.stats.get("ap_tot_count"), 4);
  EXPECT_EQ(l->work.stats.get("ap_fail_count"), 3);
  // Equal error texts share one entry, and the most frequent comes first: the header error with 2,
  // then the short line with 1. The short line also lacks MODEL, but the error names LRADNAME.
  auto errors = l->work.error_stats.most_common();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].first, "missing column in CSV header: APLOCATION");
  EXPECT_EQ(errors[0].second, 2);
  EXPECT_EQ(errors[1].first, "CSV line has too few fields for column LRADNAME");
}

TEST(CsvImport, EmptyFileImportsNothing) {
  // Without even a header line there are no rows, so the total stays 0.
  auto l = load("[General]\n[AP-CSV]\nsite = $DIR/aps.csv\n", {{"aps.csv", ""}});
  EXPECT_TRUE(l->queued().empty());
  EXPECT_EQ(l->work.stats.get("ap_tot_count"), 0);
}

// CSV files as inventory tools and spreadsheets write them. Each case is one file
// under the header below; the APs it imports are listed as "name|address|ethmac|location".
TEST(CsvImport, ReadsCsvAsWritten) {
  const std::string header = "IPADDRESS_ADDRESS,APLOCATION,MODEL,LRADNAME,ETHERNETMAC";
  // rows is the expected total and includes faulty records. errors and before_header have defaults
  // so that most rows can leave them out.
  struct Case {
    const char* what;
    std::string body;  // what follows the header's line end
    std::vector<std::string> imported;
    long rows;
    std::vector<std::string> errors = {};
    std::string before_header = "";
  };
  const std::vector<Case> cases = {
      {"byte-order mark", "127.0.7.1,Hall,OVN-V2410I-E,ap1,m1\n", {"ap1|127.0.7.1|m1|Hall"}, 1, {}, "\xef\xbb\xbf"},
      {"comma inside quotes", "127.0.7.2,\"Hall, East\",\"OVN-V2410I-E, rev B\",ap2,m2\n",
       {"ap2|127.0.7.2|m2|Hall, East"}, 1},
      {"doubled quotes", "127.0.7.3,\"the \"\"big\"\" room\",x,ap3,m3\n", {"ap3|127.0.7.3|m3|the \"big\" room"}, 1},
      {"CRLF line ends", "127.0.7.4,Hall,x,ap4,m4\r\n127.0.7.5,Roof,x,ap5,m5\r\n",
       {"ap4|127.0.7.4|m4|Hall", "ap5|127.0.7.5|m5|Roof"}, 2},
      {"blank lines, a trailing one too", "\n127.0.7.6,Hall,x,ap6,m6\n  \n\r\n127.0.7.7,Roof,x,ap7,m7\n\n",
       {"ap6|127.0.7.6|m6|Hall", "ap7|127.0.7.7|m7|Roof"}, 2},
      {"line end inside quotes", "127.0.7.8,\"Hall\nEast\",x,ap8,m8\n127.0.7.9,Roof,x,ap9,m9\n",
       {"ap8|127.0.7.8|m8|Hall\nEast", "ap9|127.0.7.9|m9|Roof"}, 2},
      {"no line end at the end", "127.0.7.10,Hall,x,ap10,m10", {"ap10|127.0.7.10|m10|Hall"}, 1},
      {"unterminated quote", "127.0.7.11,Hall,x,ap11,m11\n127.0.7.12,\"Roof,x,ap12,m12\n127.0.7.13,Hall,x,ap13,m13\n",
       {"ap11|127.0.7.11|m11|Hall"}, 2, {"$DIR/aps.csv line 3: unterminated quote"}},
      {"text after a closing quote", "127.0.7.14,\"Roof\"top,x,ap14,m14\n127.0.7.15,Hall,x,ap15,m15\n",
       {"ap15|127.0.7.15|m15|Hall"}, 2, {"$DIR/aps.csv line 2: text after a closing quote"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = load("[General]\n[AP-CSV]\nsite = $DIR/aps.csv\n", {{"aps.csv", c.before_header + header + "\n" + c.body}});
    std::vector<std::string> imported;
    for (const auto& ap : l->queued())
      imported.push_back(ap->hostname + "|" + ap->ipaddr + "|" + base::show(ap->ethmac) + "|" + base::show(ap->location));
    EXPECT_EQ(imported, c.imported);
    EXPECT_EQ(l->work.stats.get("ap_tot_count"), c.rows);
    // Comparing with the number of distinct texts works because no case produces the same error
    // twice; equal texts would be merged into one entry.
    EXPECT_EQ(l->work.stats.get("ap_fail_count"), static_cast<long>(c.errors.size()));
    std::vector<std::string> errors;
    // The folder's real path is replaced by "$DIR" so that the expected texts need not know where
    // the test folder lies.
    for (const auto& [key, n] : l->work.error_stats.most_common())
      errors.push_back(base::replace_all(key, l->dir.path().string(), "$DIR"));
    EXPECT_EQ(errors, c.errors);
  }
}
