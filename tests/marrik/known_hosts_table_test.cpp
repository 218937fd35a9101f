// The known-hosts reader: which lines name which hosts with which keys, as OpenSSH's
// own tools write them (the hashed lines below come from ssh-keygen -H), the algorithm
// preference derived from recorded key types, and the append to a file.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "marrik/known_hosts_file.hpp"
#include "marrik/known_hosts_table.hpp"
#include "support/test_support.hpp"

using marrik::HostKey;
using marrik::KnownHostsTable;
using Verdict = KnownHostsTable::Verdict;

namespace {

const std::string kA = "AAAAC3NzaC1lZDI1NTE5AAAAICQcNGR2R5dftOA9s0JUvx76wOFIJD8daQ0+vTomsyiA";
const std::string kB = "AAAAC3NzaC1lZDI1NTE5AAAAIEymJMNPDGNauVUwvHPWFn+tIbUtwij1geQuP92iOTIU";
const std::string kC =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBCIiwbK7bVNwN2jNCAsUuZDksYqPczNKtiWbtbRhzVf/"
    "JYklfBnILTF7fAeeDG3GoL3naRtgwlD7dU5x34bJOKE=";
const HostKey A{"ssh-ed25519", kA}, B{"ssh-ed25519", kB}, C{"ecdsa-sha2-nistp256", kC};

// Fills in the keys, and the tab and carriage return the lines below are written with.
std::string expand(std::string text) {
  const std::pair<std::string, std::string> fills[] = {
      {"{A}", kA}, {"{B}", kB}, {"{C}", kC}, {"{TAB}", "\t"}, {"{CR}", "\r"}};
  for (const auto& [mark, value] : fills)
    for (auto p = text.find(mark); p != std::string::npos; p = text.find(mark, p + value.size()))
      text.replace(p, mark.size(), value);
  return text;
}

// Twelve good lines among comments, blanks and lines to skip; the two hashed lines are
// 10.0.0.5 and [10.0.0.5]:2222. The last line has no line end.
const std::string kFile = expand(R"(# written by hand

   {TAB}
10.0.0.1 ssh-ed25519 {A}
10.0.0.2,Router-Two.LAB{TAB}ssh-ed25519 {A} a comment of several words{CR}
10.0.0.2 ecdsa-sha2-nistp256 {C}
[10.0.0.3]:2222 ssh-ed25519 {B}
|1|DUlZZU4B2yuEdnGi97RHJ82lupo=|AZuhkZDKcA1B/GQ36l7Sltp+Mz0= ssh-ed25519 {A}
|1|UZBO+NGfLJCoNvIRYceKonocZAk=|GBbeF4rDapHgrILerFt3yfjad1E= ssh-ed25519 {B}
10.9.*,!10.9.0.66 ssh-ed25519 {A}
10.8.0.? ssh-ed25519 {B}
@revoked 10.0.0.7 ssh-ed25519 {B}
10.0.0.7 ssh-ed25519 {A}
@cert-authority *.lab ssh-ed25519 {B}
  10.0.0.10 ssh-ed25519 {B}   
# skipped: no key, not base64, a blob of another type, a blob cut short, an unknown
# marker, hashed fields without the digest or with bad base64, the old RSA format, an
# empty host pattern, a marker alone, a host alone
10.0.0.9 ssh-ed25519
10.0.0.9 ssh-ed25519 not+base64!
10.0.0.9 ecdsa-sha2-nistp256 {A}
10.0.0.9 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICQcNGR2R5dftOA9
@bogus 10.0.0.9 ssh-ed25519 {A}
|1|DUlZZU4B2yuEdnGi97RHJ82lupo= ssh-ed25519 {A}
|1|!!|AZuhkZDKcA1B/GQ36l7Sltp+Mz0= ssh-ed25519 {A}
10.0.0.9 1024 35 1234567890
,10.0.0.9 ssh-ed25519 {A}
@revoked
10.0.0.9)");

struct Lookup {
  const char* name;
  HostKey key;
  Verdict verdict;
};

TEST(KnownHostsTable, WhichLinesNameWhichHosts) {
  KnownHostsTable table;
  table.add_text(kFile);
  EXPECT_EQ(table.size(), 12u);
  const Lookup cases[] = {
      {"10.0.0.1", A, Verdict::known},          {"10.0.0.1", B, Verdict::changed},
      {"10.0.0.1", C, Verdict::changed},  // another key type is a change too
      {"10.0.0.2", A, Verdict::known},    // two lines, two key types
      {"10.0.0.2", C, Verdict::known},          {"10.0.0.2", B, Verdict::changed},
      {"router-two.lab", A, Verdict::known},                                        // second name of a line, any case
      {"ROUTER-TWO.lab", A, Verdict::known},    {"10.0.0.3", B, Verdict::unknown},  // recorded for another port only
      {"[10.0.0.3]:2222", B, Verdict::known},   {"[10.0.0.3]:22", B, Verdict::unknown},
      {"10.0.0.5", A, Verdict::known},  // hashed
      {"10.0.0.5", B, Verdict::changed},        {"[10.0.0.5]:2222", B, Verdict::known},
      {"[10.0.0.5]:2222", A, Verdict::changed}, {"10.0.0.50", A, Verdict::unknown},
      {"10.9.1.2", A, Verdict::known},     // wildcard
      {"10.9.0.66", A, Verdict::unknown},  // negated: the line does not apply
      {"10.90.0.1", A, Verdict::unknown},       {"10.8.0.5", B, Verdict::known},
      {"10.8.0.55", B, Verdict::unknown},  // "?" is one character
      {"10.0.0.7", B, Verdict::revoked},        {"10.0.0.7", A, Verdict::known},
      {"ap.lab", B, Verdict::unknown},  // certificate authorities are not host keys
      {"10.0.0.10", B, Verdict::known},         {"10.0.0.9", A, Verdict::unknown},  // every line naming it is malformed
  };
  for (const auto& c : cases) EXPECT_EQ(table.check(c.name, c.key), c.verdict) << c.name << " " << c.key.base64;

  EXPECT_EQ(table.key_types("10.0.0.2"), (std::vector<std::string>{"ssh-ed25519", "ecdsa-sha2-nistp256"}));
  EXPECT_EQ(table.key_types("10.0.0.7"), (std::vector<std::string>{"ssh-ed25519"}));
  EXPECT_TRUE(table.key_types("10.0.0.9").empty());
  EXPECT_TRUE(table.key_types("ap.lab").empty());
}

TEST(KnownHostsTable, AddedKeysAreFoundAfterEarlierLookups) {
  KnownHostsTable table;
  table.add_text(kFile);
  EXPECT_EQ(table.check("10.0.0.50", A), Verdict::unknown);  // the hashed lines were searched for it
  table.add("10.0.0.50", A);
  EXPECT_EQ(table.check("10.0.0.50", A), Verdict::known);
  EXPECT_EQ(table.check("10.0.0.50", B), Verdict::changed);
  // A hashed line added later is searched as well.
  EXPECT_EQ(table.check("10.0.0.5", A), Verdict::known);
  KnownHostsTable hashed_later;
  EXPECT_EQ(hashed_later.check("10.0.0.5", A), Verdict::unknown);
  ASSERT_TRUE(hashed_later.add_line("|1|DUlZZU4B2yuEdnGi97RHJ82lupo=|AZuhkZDKcA1B/GQ36l7Sltp+Mz0= ssh-ed25519 " + kA));
  EXPECT_EQ(hashed_later.check("10.0.0.5", A), Verdict::known);
}

TEST(KnownHostsTable, NamesOfHostAndPort) {
  EXPECT_EQ(marrik::known_hosts_name("10.1.2.3", 22), "10.1.2.3");
  EXPECT_EQ(marrik::known_hosts_name("AP-One.Lab", 22), "ap-one.lab");
  EXPECT_EQ(marrik::known_hosts_name("10.1.2.3", 2222), "[10.1.2.3]:2222");
}

TEST(KnownHostsTable, RecordedKeyTypesComeFirstInTheKeyExchange) {
  const std::string usual = marrik::preferred_host_key_algorithms({});
  EXPECT_TRUE(usual.starts_with("ssh-ed25519,")) << usual;
  EXPECT_EQ(usual.find("ssh-rsa"), std::string::npos) << usual;  // SHA-1 signatures only when on record
  EXPECT_EQ(marrik::preferred_host_key_algorithms({"ssh-ed25519"}), usual);

  const std::string rsa = marrik::preferred_host_key_algorithms({"ssh-rsa", "ecdsa-sha2-nistp256"});
  EXPECT_TRUE(rsa.starts_with("rsa-sha2-512,rsa-sha2-256,ssh-rsa,ecdsa-sha2-nistp256,ssh-ed25519,")) << rsa;
  for (const char* algorithm : {"rsa-sha2-512,", "rsa-sha2-256,", "ecdsa-sha2-nistp256,", "ssh-ed25519,"})
    EXPECT_EQ(rsa.find(algorithm), rsa.rfind(algorithm)) << algorithm << " twice in " << rsa;
  EXPECT_EQ(rsa.size(), usual.size() + std::string("ssh-rsa,").size()) << rsa;
}

// A file edited by hand whose last line has no line end: the first new entry starts
// its own line, and both are read back.
TEST(KnownHostsFile, AppendsStartANewLine) {
  testsupport::TempDir dir;
  const auto path = (dir / "known_hosts").string();
  testsupport::write_file(path, "10.0.0.1 ssh-ed25519 " + kA);
  marrik::KnownHostsFile file(path);
  using Outcome = marrik::KnownHostsFile::Outcome;
  EXPECT_EQ(file.check("10.0.0.2", B, false), Outcome::unknown);
  EXPECT_EQ(testsupport::read_file(path), "10.0.0.1 ssh-ed25519 " + kA);
  EXPECT_EQ(file.check("10.0.0.2", B, true), Outcome::recorded);
  EXPECT_EQ(file.check("[10.0.0.2]:2222", C, true), Outcome::recorded);
  EXPECT_EQ(file.check("10.0.0.2", B, true), Outcome::known);
  EXPECT_EQ(testsupport::read_file(path), "10.0.0.1 ssh-ed25519 " + kA + "\n10.0.0.2 ssh-ed25519 " + kB +
                                              "\n[10.0.0.2]:2222 ecdsa-sha2-nistp256 " + kC + "\n");
  marrik::KnownHostsFile reread(path);
  EXPECT_EQ(reread.key_types("[10.0.0.2]:2222"), (std::vector<std::string>{"ecdsa-sha2-nistp256"}));
  EXPECT_EQ(reread.check("10.0.0.1", A, true), Outcome::known);
}

}  // namespace
