// Mistakes in settings files that are warned about: unknown keys with the nearest known
// key, keys in a section that does not read them, unknown sections, and values read
// otherwise than they look. Also the closest-word search behind the hints.
#include <gtest/gtest.h>

#include "kelvarro/nearest_word.hpp"
#include "kelvarro/setting_warnings.hpp"

using namespace kelvarro;

TEST(NearestWord, EditDistanceCountsSwapsOfNeighboursAsOneEdit) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},           {"", "abc", 3},           {"abc", "", 3},         {"port", "port", 0},
      {"prot", "port", 1},   {"concurent", "concurrent", 1}, {"kitten", "sitting", 3},
      {"ca", "abc", 3},  // a swapped pair is not edited again
      {"ap_tiemout", "ap_timeout", 1}, {"logs", "log", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
}

TEST(NearestWord, HintsOnlyAtLikelySlips) {
  const std::vector<std::string> keys = {"concurrent_conn", "ap_timeout", "port", "mode", "logs", "wlc_user",
                                         "ap_user"};
  struct Case {
    const char* typed;
    std::optional<std::string> meant;
  };
  const Case cases[] = {
      {"concurent_conn", "concurrent_conn"},
      {"CONCURENT_CONN", "concurrent_conn"},  // keys ignore case
      {"concurrent_con", "concurrent_conn"},
      {"concurent_con", "concurrent_conn"},    // two edits in a long key
      {"concurent_co", std::nullopt},          // three
      {"prot", "port"},
      {"mod", "mode"},
      {"mo", std::nullopt},    // short words allow one edit and "mo" needs two
      {"ap_usr", "ap_user"},
      {"port", std::nullopt},  // the key itself is no hint
      {"timeout", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(nearest_word(c.typed, keys), c.meant) << c.typed;
  // The first of equally close words wins.
  EXPECT_EQ(nearest_word("cot", {"cat", "cut"}), "cat");
}

TEST(SettingWarnings, SnippetsAndTheirWarnings) {
  struct Case {
    const char* ini;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      // Every known key in its own place; key names ignore case.
      {"[General]\nwlc_type = 1\nConcurrent_Conn = 3\nmode = ssh\nap_user = a\n"
       "[WLC-north]\nactive = yes\nipaddr = 127.0.0.1\nport = 23\nmode = telnet\nwlc_user = u\n"
       "[DataExport]\ndx_enable = off\ndx_queue = q\n",
       {}},
      {"[General]\nwlc_type = 1\nutctime = on\nconcurent_conn = 4\n",
       {"t.ini:3: utctime = on is read as no (this key is on only for yes, true, t or 1)",
        "t.ini:4: unknown key \"concurent_conn\" in [General] (did you mean concurrent_conn?)"}},
      {"[General]\nfavourite_colour = blue\n", {"t.ini:2: unknown key \"favourite_colour\" in [General]"}},
      // Keys read elsewhere.
      {"[General]\nipaddr = 127.0.0.1\ndx_enable = on\n",
       {"t.ini:2: key \"ipaddr\" in [General] is not read there (only in [WLC-...] sections)",
        "t.ini:3: key \"dx_enable\" in [General] is not read there (only in [DataExport])"}},
      {"[WLC-north]\nwlc_usr = u\nconcurrent_conn = 3\n",
       {"t.ini:2: unknown key \"wlc_usr\" in [WLC-north] (did you mean wlc_user?)",
        "t.ini:3: key \"concurrent_conn\" in [WLC-north] is not read there (only in [General])"}},
      {"[DataExport]\ndx_enabel = on\nap_user = a\n",
       {"t.ini:2: unknown key \"dx_enabel\" in [DataExport] (did you mean dx_enable?)",
        "t.ini:3: key \"ap_user\" in [DataExport] is not read there (only in [General] and [WLC-...] sections)"}},
      {"[Distribution]\ndist_enabel = on\nsite = x\n[General]\nsites = a\n[distribution]\n",
       {"t.ini:2: unknown key \"dist_enabel\" in [Distribution] (did you mean dist_enable?)",
        "t.ini:3: key \"site\" in [Distribution] is not read there (only in [General] and [WLC-...] sections)",
        "t.ini:5: key \"sites\" in [General] is not read there (only in [Distribution])",
        "t.ini:6: unknown section [distribution] is not read (did you mean [Distribution]?)"}},
      // Every section whose name holds General or WLC- is read as one.
      {"[General-extra]\ntftp_adr = x\n[WLC-hq-2]\nipadr = y\n",
       {"t.ini:2: unknown key \"tftp_adr\" in [General-extra] (did you mean tftp_addr?)",
        "t.ini:4: unknown key \"ipadr\" in [WLC-hq-2] (did you mean ipaddr?)"}},
      // Free names, DEFAULT keys and helper keys that values refer to.
      {"[AP-List]\nap-lobby = 127.0.0.1\n[AP-CSV]\ninventory = aplist.csv\n", {}},
      {"[DEFAULT]\nbase = /srv\n[General]\nsite = north\ntftp_path = %(base)s/%(SITE)s\n", {}},
      // Sections nobody reads.
      {"[Genral]\nwlc_type = 1\n[wlc-north]\nipaddr = x\n[Extras]\nx = 1\n[General]\n",
       {"t.ini:1: unknown section [Genral] is not read (did you mean [General]?)",
        "t.ini:3: unknown section [wlc-north] is not read (did you mean [WLC-north]?)",
        "t.ini:5: unknown section [Extras] is not read"}},
      {"[general]\n[DATAEXPORT]\n",
       {"t.ini:1: unknown section [general] is not read (did you mean [General]?)",
        "t.ini:2: unknown section [DATAEXPORT] is not read (did you mean [DataExport]?)"}},
      // Yes/no word keys holding a word that says on.
      {"[General]\nap_fs_check = on\nutctime = Y\nfile_timestamp = Enabled\ncollect_ap_crash = off\n"
       "wlc_config_backup = yes\nap_cert_check = T\nap_fs_recover = no\n",
       {"t.ini:2: ap_fs_check = on is read as no (this key is on only for yes, true, t or 1)",
        "t.ini:3: utctime = Y is read as no (this key is on only for yes, true, t or 1)",
        "t.ini:4: file_timestamp = Enabled is read as no (this key is on only for yes, true, t or 1)"}},
      // On/off keys take "on"; a word key seen from two General sections is one mistake.
      {"[General]\npoller_enable = on\n[General-2]\n[DEFAULT]\nutctime = on\n",
       {"t.ini:5: utctime = on is read as no (this key is on only for yes, true, t or 1)"}},
      // Words that say off in a controller's active key.
      {"[WLC-a]\nactive = no\n[WLC-b]\nactive = 0\n[WLC-c]\nactive = OFF\n[WLC-d]\nactive = yes\n[WLC-e]\nactive =\n",
       {"t.ini:2: active = no in [WLC-a] leaves the controller active (only an empty value switches it off)",
        "t.ini:4: active = 0 in [WLC-b] leaves the controller active (only an empty value switches it off)",
        "t.ini:6: active = OFF in [WLC-c] leaves the controller active (only an empty value switches it off)"}},
      {"[DEFAULT]\nactive = false\n[WLC-a]\n[WLC-b]\n",
       {"t.ini:2: active = false in [WLC-a] leaves the controller active (only an empty value switches it off)",
        "t.ini:2: active = false in [WLC-b] leaves the controller active (only an empty value switches it off)"}},
      // A value that cannot be read is the loader's error, not a warning.
      {"[General]\nutctime = %(nothing)s\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    EXPECT_EQ(setting_warnings(IniFile::parse(c.ini, "t.ini")), c.warnings);
  }
}
