// Parsers of device output on small fixtures, one device kind per group.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "marrik/ap_output.hpp"
#include "marrik/nexar_output.hpp"
#include "marrik/session_error.hpp"
#include "marrik/uptime.hpp"
#include "marrik/wlc_output.hpp"

using namespace marrik;
using base::DateTime;

// 4 hours 30 minutes are 270 of 1,440 minutes, 0.1875 of a day, added to 14 + 3 days. Years and
// seconds are passed over without an error, a line with "uptime is" in it twice gives zero, and a
// number written as a word throws.
TEST(Uptime, CountsWeeksDaysHoursMinutes) {
  EXPECT_EQ(uptime_days("ap uptime is 2 weeks, 3 days, 4 hours, 30 minutes"), 17.1875);
  EXPECT_EQ(uptime_days("c uptime is 1 year, 2 days, 10 seconds"), 2.0);
  EXPECT_DOUBLE_EQ(uptime_days("c uptime is 1 day uptime is 3 days"), 0.0);
  EXPECT_DOUBLE_EQ(uptime_days("no uptime here"), 0.0);
  EXPECT_THROW(uptime_days("c uptime is two weeks"), SessionError);
}

// Devices with broken clocks report uptimes no integer type holds; they still give
// a number of days, and a result past the largest double stops there.
TEST(Uptime, NumbersOfAnyLength) {
  struct Case {
    std::string line;
    // 99999999999999999999 weeks times 7 is 7e20, where one more day is too small to show in a
    // double. A sign holds for its own part only, so -2 days and 12 hours are -1.5. A one with 400
    // zeros is beyond the range of a double and becomes the largest one.
    double days;
  };
  const Case cases[] = {
      {"ap uptime is 999999999999999 days", 999999999999999.0},
      {"ap uptime is 999999999999999 days, 23 hours, 59 minutes", 999999999999999.0 + 1439.0 / 1440},
      {"ap uptime is 99999999999999999999 weeks, 1 day", 7e20},
      {"ap uptime is 240000000000000000000000 hours", 1e22},
      {"ap uptime is 1440000000000000000000000000000 minutes", 1e27},
      {"ap uptime is -2 days, 12 hours", -1.5},
      {"ap uptime is 1" + std::string(400, '0') + " days", std::numeric_limits<double>::max()},
  };
  for (const auto& c : cases) {
    // Cut short because one of the lines has a number of 401 digits.
    SCOPED_TRACE(c.line.substr(0, 80));
    EXPECT_DOUBLE_EQ(uptime_days(c.line), c.days);
  }
  // Parts too large in both directions still give a number, never NaN.
  EXPECT_TRUE(std::isfinite(
      uptime_days("ap uptime is -1" + std::string(400, '0') + " weeks, 1" + std::string(400, '0') + " minutes")));
}

// The name the device reports replaces the one from the settings, and the uptime is kept as the
// text it came in. A System Name line without the run of dots is an error, not a missing value.
TEST(WlcOutput, SysinfoValuesFollowTheDots) {
  Wlc w({.hostname = "from-settings", .ipaddr = "127.0.0.1"});
  parse_wlc_sysinfo(
      "(Gallix) >show sysinfo\r\n"
      "Manufacturer's Name.............................. Orvane Systems\r\n"
      "Product Version.................................. 8.10.151.0\r\n"
      "System Up Time................................... 12 days 3 hrs 5 mins 2 secs\r\n"
      "System Name...................................... Campus-WLC-1\r\n",
      w);
  EXPECT_EQ(w.hostname, "Campus-WLC-1");
  EXPECT_EQ(w.version, "8.10.151.0");
  EXPECT_EQ(w.uptime, "12 days 3 hrs 5 mins 2 secs");
  EXPECT_THROW(parse_wlc_sysinfo("System Name:Campus\r\n", w), SessionError);
}

TEST(WlcOutput, OnlyTheFirstEndOfTheDeviceCertificateCounts) {
  Wlc w({.hostname = "c", .ipaddr = "127.0.0.1"});
  const char* text =
      "Certificate Name: Orvane SHA1 device cert\r\n"
      "  Validity :\r\n"
      "    Start : Jan 10 08:00:00 2020 GMT\r\n"
      "    End   : Jan 12 08:00:00 2027 GMT\r\n"
      "    End   : Feb 01 08:00:00 2040 GMT\r\n"
      "CA cert\r\n"
      "    End   : Mar 01 08:00:00 2050 GMT\r\n";
  // The last argument is the present time for the day count, which keeps the test independent of
  // the real clock.
  parse_wlc_certificate(text, w, {2027, 1, 10, 9, 0, 0});
  EXPECT_EQ(w.certsubject, "Orvane SHA1 device cert");
  EXPECT_EQ(w.certexpire, (DateTime{2027, 1, 12, 8, 0, 0}));
  // From 10 January 09:00 to 12 January 08:00 is one day and 23 hours; only whole days count.
  EXPECT_EQ(w.certdaystogo, 1);
  EXPECT_THROW(parse_wlc_certificate("Certificate Name: Orvane SHA1 device cert\nEnd: soon\n", w, {}), SessionError);
}

// A location of two words does not shift the address, and a trailing carriage return does no harm.
// The Ethernet MAC must be in colon form: the dotted form gives no row, and neither does the
// header line. No row is an empty result, not an error.
TEST(WlcOutput, ApSummaryRows) {
  auto row = parse_wlc_ap_summary_line(
      "AP-Lobby-1  2  OVN-V2410I-E  02:4b:56:00:01:0a  Main Hall  DE  127.2.0.10  0\r");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "AP-Lobby-1");
  EXPECT_EQ(row->model, "OVN-V2410I-E");
  EXPECT_EQ(row->ethmac, "02:4b:56:00:01:0a");
  EXPECT_EQ(row->address, "127.2.0.10");
  EXPECT_TRUE(parse_wlc_ap_summary_line("ap2  2  OVN-T4100I-E  02:4b:56:00:01:0b  Lab  US  127.2.0.11  3"));
  EXPECT_FALSE(parse_wlc_ap_summary_line("ap3  2  OVN-T4100I-E  024b.5600.010b  Lab  US  127.2.0.12  3"));
  EXPECT_FALSE(parse_wlc_ap_summary_line("AP Name  Slots  AP Model  Ethernet MAC  Location  Country  IP Address"));
}

TEST(NexarOutput, VersionBannerPromptNameAndListing) {
  Nexar n({.hostname = "n", .ipaddr = "127.0.0.1"});
  // This banner gives a platform name but leaves the version unset. The same record is then parsed
  // a second time, and the fuller banner replaces the name.
  parse_nexar_version("Orvane Vorsk Software [Ember], Quarn Software, Version 17.9.4, RELEASE\r\n", n);
  EXPECT_EQ(n.pn, "Nexar-Quarn");
  EXPECT_FALSE(n.version);
  parse_nexar_version(
      "Orvane Vorsk Software [Sarnow], Quarn9 Software (X86_64), Version 17.12.3, RELEASE SOFTWARE\r\n"
      "core-wlc uptime is 2 weeks, 3 days, 4 hours, 30 minutes\r\n",
      n);
  EXPECT_EQ(n.pn, "Quarn9");
  EXPECT_EQ(n.version, "17.12.3");
  EXPECT_DOUBLE_EQ(*n.uptime_days, 17.1875);

  EXPECT_EQ(prompt_name_from_reply("\r\ncore/wlc.2#"), "core/wlc.2");
  EXPECT_THROW(prompt_name_from_reply(""), SessionError);

  struct Case {
    const char* line;
    const char* address;  // empty: no row
  };
  // Columns: name, slots, model, Ethernet MAC, radio MAC, location words, country,
  // address, state.
  const Case cases[] = {
      {"ap-a  2  OVN-V2410I-E  024b.5600.0101  024b.5600.0201  Floor  DE  127.3.0.1  Registered  ", "127.3.0.1"},
      {"ap-b  2  OVN-V2410I-E  024b.5600.0102  024b.5600.0202  Main Hall  DE  127.3.0.2  Registered", "127.3.0.2"},
      {"ap-c  2  OVN-V2410I-E  024b.5600.0103  024b.5600.0203  Floor  DE  127.3.0.3  Registered  Local",
       "127.3.0.3"},
      {"ap-d  2  OVN-V2410I-E  024b.5600.0104  024b.5600.0204  Floor  DE  127.3.0.4  Registered", ""},
      {"ap-e  2  OVN-V2410I-E  024b.5600.0105  024b.5600.0205  Old Main Hall  DE  127.3.0.5  Registered", ""},
  };
  for (const auto& c : cases) {
    auto row = parse_nexar_ap_summary_line(c.line);
    EXPECT_EQ(row ? row->address : "", c.address) << c.line;
  }
}

TEST(ApOutput, TypesImageFamiliesAndVersions) {
  struct Case {
    std::string pn;
    std::string version_line;
    // All three follow from the model number, except that the version also needs the right line.
    // OVN-T6250-T4150 carries a second number that resembles the tl4k family, yet the T6250 in it
    // decides.
    std::string aptype, imagename, capwap;
  };
  const Case cases[] = {
      {"OVN-V2410I-E", "AP Running Image     : version 17.9.4.27", "vorsk", "vk24", "17.9.4.27"},
      {"OVN-V2640I-B", "LWAPP image version 17.9.4.27", "vorsk", "vk36", "17.9.4.27"},  // later rule wins
      {"OVN-T4100I-E", "AP Running Image : 8.2.1", "tillo", "tl4k", "8.2.1"},
      {"OVN-T6250E-B", "AP Running Image : 8.2.1", "tillo_bcm", "tl6k", "8.2.1"},
      {"OVN-T6250-T4150", "AP Running Image : 8.2.1", "tillo_bcm", "tl6k", "8.2.1"},
      // Not a Tillo family, but a QCA radio: the Vorsk rule took the CAPWAP version.
      {"OVN-V3800I-E", "LWAPP image version 17.9.4.27", "tillo_qca", "vk38", "17.9.4.27"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pn);
    Ap ap({.hostname = "ap", .ipaddr = "127.0.0.1", .mode = "ssh"});
    parse_ap_version("Product/Model Number  : " + c.pn + "\r\nTop Assembly Serial Number : FXZ1234\r\n" +
                         c.version_line + "\r\nap uptime is 1 day, 12 hours\r\n",
                     ap);
    EXPECT_EQ(ap.pn, c.pn);
    EXPECT_EQ(ap.serial, "FXZ1234");
    EXPECT_EQ(ap.aptype, c.aptype);
    EXPECT_EQ(ap.imagename, c.imagename);
    EXPECT_EQ(ap.capwap_version, c.capwap);
    EXPECT_DOUBLE_EQ(*ap.uptime_days, 1.5);
  }

  // With both version lines present the LWAPP one gives the CAPWAP version, 2.0 and not 1.0. The
  // version in the software banner is kept apart from it, in vorsk_version.
  Ap both({.hostname = "ap", .ipaddr = "127.0.0.1", .mode = "ssh"});
  parse_ap_version(
      "Orvane Vorsk Software, V24 Software (ap3g3), Version 17.9.4, RELEASE SOFTWARE\r\n"
      "AP Running Image : version 1.0\r\nLWAPP image version 2.0\r\nProduct/Model Number : OVN-V2210I-E\r\n",
      both);
  EXPECT_EQ(both.ap_family, "V24");
  EXPECT_EQ(both.vorsk_version, "17.9.4");
  EXPECT_EQ(both.capwap_version, "2.0");

  // A model that fits no family is not an error; the image name just stays unset, so callers must
  // test it before use.
  Ap unknown({.hostname = "ap", .ipaddr = "127.0.0.1", .mode = "ssh"});
  parse_ap_version("Product/Model Number : OVN-X1000\r\n", unknown);
  EXPECT_FALSE(unknown.imagename);
}

// In order: no model line, a model line without its colon, an image line without its colon, a
// Tillo model with only the LWAPP line, which counts for other families, and an uptime that is no
// number. Each must surface as the AP's own error kind, the uptime too, whose parser is held only
// to SessionError above.
TEST(ApOutput, VersionFailures) {
  for (const char* text : {"no model here\r\n", "Product/Model Number OVN-V2210I-E\r\n",
                           "Product/Model Number : OVN-V2210I-E\r\nAP Running Image 1.0\r\n",
                           "Product/Model Number : OVN-T4100I-E\r\nLWAPP image version 2.0\r\n",
                           "Product/Model Number : OVN-V2210I-E\r\nap uptime is many days\r\n"}) {
    Ap ap({.hostname = "ap", .ipaddr = "127.0.0.1", .mode = "ssh"});
    EXPECT_THROW(parse_ap_version(text, ap), ApSessionException) << text;
  }
  // With the model already known from the settings, output that names none is accepted.
  Ap known({.hostname = "ap", .ipaddr = "127.0.0.1", .mode = "ssh", .ap_pn = "OVN-V2210I-E"});
  EXPECT_NO_THROW(parse_ap_version("nothing\r\n", known));
}

TEST(ApOutput, DeviceCertificate) {
  Ap ap({.hostname = "ap", .ipaddr = "127.0.0.1", .mode = "ssh"});
  parse_ap_certificate(
      "Certificate\n"
      "  Subject:\n"
      "    Name: ap-lobby\n"
      "  Validity Date:\n"
      "    start date: 10:00:00 UTC Mar 3 2021\n"
      "    end   date: 10:00:00 UTC Mar 3 2031\n"
      "  Associated Trustpoints: OVN-MIC-TP OVN-LSC-TP\n"
      "CA Certificate\n"
      "    Name: Orvane Root CA\n"
      "    end   date: 10:00:00 UTC Mar 3 2099\n",
      ap, {2031, 3, 1, 10, 0, 0});
  // The name and end date are those of the device certificate; the CA block after it has both as
  // well and must not overwrite them. With both trustpoints listed, the type is LSC.
  EXPECT_EQ(ap.certsubject, "ap-lobby");
  EXPECT_EQ(ap.certexpire, (DateTime{2031, 3, 3, 10, 0, 0}));
  EXPECT_EQ(ap.certdaystogo, 2);
  EXPECT_EQ(ap.certtype, "LSC");
  EXPECT_TRUE(ap.complete);
  Ap bad({.hostname = "ap", .ipaddr = "127.0.0.1", .mode = "ssh"});
  EXPECT_THROW(parse_ap_certificate("Certificate\n  end of it\n", bad, {}), ApSessionException);
}
