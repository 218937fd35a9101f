// The simulated AP's command outputs, read the way the poller reads them: its own
// readers where they exist (version banner, certificate), otherwise the stage's
// regular expression or word test written out here. Each fault of ApData is shown
// to take effect.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "marrik/ap.hpp"
#include "support/file_servers.hpp"
#include "marrik/ap_output.hpp"
#include "base/regex.hpp"
#include "marrik/session_error.hpp"
#include "base/text.hpp"
#include "tools/devsim/ap_commands.hpp"
#include "tools/devsim/ap_data.hpp"
#include "tools/devsim/ap_image_files.hpp"
#include "tools/devsim/md5_digest.hpp"
#include "tools/devsim/device.hpp"

using namespace devsim;
using nlohmann::json;

namespace {

using base::contains;

// One simulated AP named ap-7 with the "ap" object `ap_json`.
class SimAp {
 public:
  // The prompt can differ from the device name, so a test can tell which of the two a command
  // prints. The name must be set before the last statement, because parse_ap_data takes it from
  // the device, and the default serial depends on it.
  explicit SimAp(DeviceKind kind, const json& ap_json = json::object(), std::string prompt = "ap-7") {
    device.name = "ap-7";
    device.prompt = std::move(prompt);
    device.kind = kind;
    device.user = "admin";
    device.ap = std::make_unique<ApData>(parse_ap_data(ap_json, "devices[0].ap", kind, device.name));
  }

  // The reference is to the live state that the commands change, so a test can run a delete and
  // then look here for its effect. The constructor has filled device.ap, so the dereference holds
  // for the life of the object.
  ApData& data() { return *device.ap; }

  // A command the AP does not know throws with its own text, so a misspelt line in a test fails by
  // name. Tests that expect no reply call ap_command directly instead.
  Reply reply(std::string_view line) {
    auto r = ap_command(device, data(), line);
    if (!r) throw std::runtime_error("no reply to " + std::string(line));
    return *r;
  }

  // Output, then the text that follows the answers.
  std::string run(std::string_view line, const std::vector<std::string>& answers = {}) {
    // Effects that wait for answers happen here: when the reply has on_answers it is called even
    // if the list is empty, otherwise the fixed after_answers text is used. The questions
    // themselves are not part of the result; tests that check them use reply().
    Reply r = reply(line);
    std::string after = r.on_answers ? r.on_answers(answers) : r.after_answers;
    return r.output + after;
  }

  // The reply as the poller receives it: echo, output with "\r\n" line ends, prompt.
  std::string received(std::string_view line) {
    // Line ends are widened before the check for a final one, so output "a\nb" becomes
    // "a\r\nb\r\n" and the prompt starts on a line of its own. Empty output adds no blank line:
    // the prompt then follows the echo directly.
    std::string out = base::replace_all(run(line), "\n", "\r\n");
    if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
    return std::string(line) + "\r\n" + out + device.prompt + "#";
  }

  // Public because tests pass it to ap_command themselves when they need to see that there is no
  // reply, or to look at the bare Reply.
  Device device;
};

// pn stands for a part number known before the login. Left out, the reader has just the banner to
// find the model in. What parse_ap_version throws passes through to the test.
marrik::Ap read_version(const std::string& text, base::Text pn = std::nullopt) {
  marrik::Ap ap({.hostname = "ap-7", .ipaddr = "127.0.0.7", .mode = "ssh", .ap_pn = pn});
  marrik::parse_ap_version(text, ap);
  return ap;
}

// Last blank-separated word of each line that has more than seven (the Vorsk event
// and DFS stages' reading of "dir flash:" and "dir ram:").
std::vector<std::string> listed_names(const std::string& text) {
  // The count is strict: a line of seven words is skipped and one of eight gives its eighth. That
  // leaves out the echo and the prompt without looking for them by text, and it relies on names
  // without blanks.
  std::vector<std::string> names;
  for (const auto& line : base::split_lines(text)) {
    auto words = base::split_words(line);
    if (words.size() > 7) names.push_back(words.back());
  }
  return names;
}

std::string escape_ansi(const std::string& s) {
  // The pattern is an introducer (U+009B or ESC and "["), then parameter characters, then
  // intermediate ones, then one final character. It is static so that it is built once and not on
  // each call.
  static const base::Regex ansi(R"((\x{9B}|\x1B\[)[0-?]*[ -/]*[@-~])");
  // Each round finds the first sequence left and removes every copy of it. A match has at least an
  // introducer and a final character, so the text shrinks each time and the loop ends.
  // "\x1b[31mred\x1b[0m" takes two rounds and leaves "red".
  std::string out = s;
  while (auto m = ansi.search(out)) out = base::replace_all(out, (*m)[0], "");
  return out;
}

// The Tillo event stage: the file name of a "show flash cores" line.
std::string core_file_name(const std::string& line, const std::string& host) {
  // The name runs from the host name to the end of ".tgz". In "-rw 5 ap-7_core.tgz" the host is at
  // 6 and ".tgz" at 15, so 15 + 4 - 6 = 13 characters are taken. Colour codes around the name fall
  // outside the cut. A host name at column 0 does not count, so such a line goes on to the
  // last-word rule below.
  auto at = line.find(host);
  if (at != std::string::npos && at > 0) return line.substr(at, line.find(".tgz") + 4 - at);
  // Names without the host, such as "sysdump_all_0301.tgz", come from the last word. Here a colour
  // code can be stuck to the word, so it has to be stripped; a blank line gives an empty name.
  auto words = base::split_words(line);
  return words.empty() ? "" : escape_ansi(words.back());
}

}  // namespace

// --- version banner (getapinfo) ---

struct VersionCase {
  DeviceKind kind;
  json ap;
  // These are the values the reader must give back. An empty family means that ap_family must stay
  // unset, which is the case for the models that run Tillo software.
  std::string pn, aptype, capwap, imagename, family;
};

TEST(ApVersion, EveryKindReadsBackThroughThePollersReader) {
  const std::vector<VersionCase> cases{
      {DeviceKind::VorskAp, json::object(), "OVN-V2410E-A", "vorsk", "16.4.8.22", "vk24", "V2400"},
      {DeviceKind::VorskAp, {{"model", "OVN-V2640I-B"}, {"capwap_version", "16.5.1.3"}, {"family", "V26X"}},
       "OVN-V2640I-B", "vorsk", "16.5.1.3", "vk36", "V26X"},
      {DeviceKind::TilloAp, json::object(), "OVN-T4100I-E", "tillo", "9.2.110.4", "tl4k", ""},
      {DeviceKind::TilloQcaAp, json::object(), "OVN-T4150I-E", "tillo_qca", "9.2.110.4", "tl4k", ""},
      // A Vorsk model with the QCA radio: Vorsk software, so the "vorsk" version rule.
      {DeviceKind::TilloQcaAp, {{"model", "OVN-V3800I-E"}}, "OVN-V3800I-E", "tillo_qca", "16.4.8.22", "vk38", "V3800"},
      {DeviceKind::TilloBcmAp, json::object(), "OVN-T6250E-B", "tillo_bcm", "9.2.110.4", "tl6k", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pn);
    SimAp sim(c.kind, c.ap);
    // No part number is passed, so the model, and the AP type that follows from it, must come from
    // the banner text alone.
    auto ap = read_version(sim.received("show version"));
    EXPECT_EQ(ap.pn, c.pn);
    EXPECT_EQ(ap.serial, sim.data().serial);
    EXPECT_EQ(ap.aptype, c.aptype);
    EXPECT_EQ(ap.capwap_version, c.capwap);
    EXPECT_EQ(ap.imagename, c.imagename);
    // The default uptime is 17 days, 4 hours and 30 minutes: 4.5 / 24 = 0.1875. That is 3/16,
    // which a double holds exactly, so comparing for equality works here.
    EXPECT_EQ(ap.uptime_days, 17.1875);
    if (c.family.empty()) {
      EXPECT_FALSE(ap.ap_family);
    } else {
      EXPECT_EQ(ap.ap_family, c.family);
      EXPECT_EQ(ap.vorsk_version, "16.4.8.22");
    }
  }
}

TEST(ApVersion, VersionLinesUptimeAndTheMissingModelFault) {
  // Both image lines: the later one counts, so "running" first still reads on Vorsk.
  SimAp both(DeviceKind::VorskAp, {{"version_lines", {"running", "lwapp"}}, {"uptime", "1 year, 2 days"}});
  auto ap = read_version(both.received("show version"));
  EXPECT_EQ(ap.capwap_version, "16.4.8.22");
  EXPECT_EQ(ap.uptime_days, 2.0);

  // Vorsk software with only the colon form has no lower-case "version": the
  // poller fails the AP, as the fault intends.
  SimAp colon_only(DeviceKind::VorskAp, {{"version_lines", {"lwapp", "running"}}});
  EXPECT_THROW(read_version(colon_only.received("show version")), marrik::ApSessionException);

  SimAp no_model(DeviceKind::VorskAp, {{"missing_model_line", true}});
  // One banner text serves both readings below: without a part number it is refused, and with one
  // passed in the same text is enough to settle the type.
  const std::string text = no_model.received("show version");
  EXPECT_FALSE(contains(text, "Product/Model Number"));
  EXPECT_THROW(read_version(text), marrik::ApSessionException);
  EXPECT_EQ(read_version(text, "OVN-V2410E-A").aptype, "vorsk");  // known from the controller
}

TEST(ApVersion, HostnameComesFromThePromptName) {
  // The device name stays ap-7 and just the prompt differs, so a banner built from the device name
  // would fail the next check. The "\n" in front of the expected text makes sure the name starts
  // its line.
  SimAp sim(DeviceKind::TilloAp, json::object(), "lobby/ap.2");
  EXPECT_TRUE(contains(sim.run("show version"), "\nlobby/ap.2 uptime is 2 weeks"));
  EXPECT_TRUE(contains(sim.run("show inventory"), sim.data().serial));
}

// --- certificates (getcertinfo) ---

TEST(ApCertificate, DefaultMicReadsBack) {
  SimAp sim(DeviceKind::VorskAp);
  marrik::Ap ap({.hostname = "ap-7", .ipaddr = "127.0.0.7", .mode = "ssh"});
  // The last argument is the current time for the day count. It lies exactly 365 days before the
  // end date, down to the second, so the count is on its boundary: one second later it would be
  // 364.
  marrik::parse_ap_certificate(sim.received("show crypto pki cert"), ap, {2030, 3, 3, 8, 12, 45});
  EXPECT_EQ(ap.certtype, "MIC");
  EXPECT_EQ(ap.certsubject, "OVN-V2410E-A-" + sim.data().serial);
  EXPECT_EQ(ap.certexpire, (base::DateTime{2031, 3, 3, 8, 12, 45}));
  EXPECT_EQ(ap.certdaystogo, 365);
  EXPECT_TRUE(ap.complete);
}

TEST(ApCertificate, TypesHeadersAndFaults) {
  struct Case {
    json certs;
    base::Text type, subject;
    // The default end date is 2031-03-03 08:12:45: 365 days to the next January, then 31 + 28 + 2,
    // makes 426, and the hours are dropped. For the 2024 date the distance is about -2129.7 days,
    // which rounds down to -2130.
    std::optional<long long> days;  // from 2030-01-01 00:00:00
  };
  const std::vector<Case> cases{
      {json::array({{{"type", "MIC"}, {"subject", "ap-7.mic"}}}), "MIC", "ap-7.mic", 426},
      {json::array({{{"type", "LSC"}, {"trustpoints", {"Orvane_MIC_TP", "Orvane_LSC_TP"}}, {"subject", "ap-7.lab"}}}),
       "LSC", "ap-7.lab", 426},
      {json::array({{{"type", "SSC"}, {"subject", "ap-7-self"}}}), "SSC", "ap-7-self", 426},
      // Expired: the day count is negative.
      {json::array({{{"type", "MIC"}, {"end_date", "08:12:45 UTC Mar 03 2024"}}}), "MIC", std::nullopt, -2130},
      // A second device section overrides the first.
      {json::array({{{"type", "MIC"}, {"subject", "first"}}, {{"type", "LSC"}, {"subject", "second"}}}), "LSC",
       "second", 426},
      // No device certificate: only the CA section, so nothing is read.
      {json::array(), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certs.dump());
    SimAp sim(DeviceKind::VorskAp, {{"certificates", c.certs}});
    marrik::Ap ap({.hostname = "ap-7", .ipaddr = "127.0.0.7", .mode = "ssh"});
    marrik::parse_ap_certificate(sim.received("show crypto pki cert"), ap, {2030, 1, 1, 0, 0, 0});
    EXPECT_EQ(ap.certtype, c.type);
    // A case without a subject takes the default, which is the model and the serial joined by a
    // dash. With no device certificate at all there is no subject to compare, so neither branch
    // checks it.
    if (c.subject) {
      EXPECT_EQ(ap.certsubject, c.subject);
    } else if (!c.certs.empty()) {
      EXPECT_EQ(ap.certsubject, "OVN-V2410E-A-" + sim.data().serial);
    }
    EXPECT_EQ(ap.certdaystogo, c.days);
    // An AP without a device certificate still ends up complete: finding none is a valid answer
    // and not a failed poll.
    EXPECT_TRUE(ap.complete);
  }
  // The parsed result shows the type but not the heading of its section, so the heading of a
  // self-signed certificate is looked for in the raw output.
  EXPECT_TRUE(contains(SimAp(DeviceKind::VorskAp, {{"certificates", json::array({{{"type", "SSC"}}})}})
                           .run("show crypto pki cert"),
                       "Router Self-Signed Certificate\n"));

  // The end date is free text to parse_ap_data, so this AP is built without an error. The date is
  // refused when the poller's reader meets it in the output.
  SimAp bad_date(DeviceKind::VorskAp, {{"certificates", json::array({{{"end_date", "2031-03-03 08:12:45"}}})}});
  marrik::Ap ap({.hostname = "ap-7", .ipaddr = "127.0.0.7", .mode = "ssh"});
  EXPECT_THROW(marrik::parse_ap_certificate(bad_date.received("show crypto pki cert"), ap, {2030, 1, 1, 0, 0, 0}),
               marrik::ApSessionException);

  // A Tillo AP has no such command. ap_command is called directly because run() would turn the
  // absent reply into an exception.
  SimAp tillo(DeviceKind::TilloAp);
  EXPECT_FALSE(ap_command(tillo.device, tillo.data(), "show crypto pki cert"));
}

// --- event and core collection ---

TEST(ApEvents, VorskFlashListingShowsExactlyTheFilesByTheWordCountRule) {
  SimAp sim(DeviceKind::VorskAp,
            {{"flash_files", json::array({{{"name", "ap_config.txt"}},
                                          {{"name", "event.r0"}, {"size", 2048}},
                                          {{"name", "r1_rcore_0303.gz"}},
                                          {{"name", "sensord_crash_0301.log"}}})}});
  // The image directory is an entry of flash: like the files and follows them in the listing, so
  // the word-count rule picks it up too. Anyone who acts on these names has to expect it there.
  auto names = listed_names(sim.received("dir flash:"));
  EXPECT_EQ(names, (std::vector<std::string>{"ap_config.txt", "event.r0", "r1_rcore_0303.gz",
                                             "sensord_crash_0301.log", sim.data().image_dir}));
}

TEST(ApEvents, VorskUploadAndDeleteDialogues) {
  testsupport::TftpServer tftp;  // the uploads really go out
  SimAp sim(DeviceKind::VorskAp, {{"flash_files", json::array({{{"name", "event.r0"}},
                                                               {{"name", "event.r1"}, {"upload_fault", "error"}},
                                                               {{"name", "event.r2"}, {"upload_fault", "timeout"}}})}});
  const std::string url = "tftp://127.0.0.1///20250303_1200-ap-7_";

  // reply() only opens the dialogue, which lets the questions be checked first. The server address
  // taken from the URL is offered in brackets as the default of the first one.
  Reply copy = sim.reply("copy flash:/event.r0 " + url + "event.r0");
  ASSERT_EQ(copy.questions.size(), 2u);
  EXPECT_TRUE(contains(copy.questions[0], "[127.0.0.1]"));
  for (const auto& q : copy.questions) EXPECT_TRUE(base::rstrip(q).ends_with("?")) << q;
  // An empty answer is a bare return that accepts the offered default, so two of them carry the
  // copy through to its end.
  EXPECT_FALSE(contains(sim.run("copy flash:/event.r0 " + url + "event.r0", {"", ""}), "Error"));
  EXPECT_TRUE(contains(sim.run("copy flash:/event.r1 " + url + "event.r1", {"", ""}), "Error"));
  // A timeout without "Error" counts as a success for the poller, which then deletes.
  EXPECT_FALSE(contains(sim.run("copy flash:/event.r2 " + url + "event.r2", {"", ""}), "Error"));
  // A file that is not on flash: gives an error although no fault is set for it.
  EXPECT_TRUE(contains(sim.run("copy flash:/gone.r0 ftp://u:p@127.0.0.1///x", {"", ""}), "Error"));

  Reply del = sim.reply("delete flash:/event.r0");
  ASSERT_EQ(del.questions.size(), 2u);
  for (const auto& q : del.questions) EXPECT_TRUE(base::rstrip(q).ends_with("?")) << q;
  EXPECT_TRUE(sim.data().find_file(ApStore::Flash, "event.r0"));  // only the answers delete
  // The callback works on the AP's live data, so calling it on the reply kept from above removes
  // the file now, and the listing after it no longer shows the name.
  EXPECT_EQ(del.on_answers({"", ""}), "Deleted flash:/event.r0");
  EXPECT_FALSE(contains(sim.run("dir flash:"), "event.r0"));
  // Accepting the file name and then refusing the confirmation must leave the file in place, which
  // the next check reads from the data and not from the reply text.
  EXPECT_EQ(sim.run("delete flash:/event.r1", {"", "n"}), "Delete cancelled.");
  EXPECT_TRUE(sim.data().find_file(ApStore::Flash, "event.r1"));
}

TEST(ApEvents, RedirectToTheServerSendsTheOutputAway) {
  testsupport::TftpServer tftp;  // the uploads really go out
  SimAp sim(DeviceKind::VorskAp);
  // A redirect that works prints nothing at all, so the poller can tell a failure just from text
  // that comes back. The AP-wide upload_fault below produces such text.
  EXPECT_EQ(sim.run("show tech | redirect tftp://127.0.0.1///20250303-ap-7_show-tech.log"), "");
  SimAp failing(DeviceKind::VorskAp, {{"upload_fault", "error"}});
  EXPECT_TRUE(contains(failing.run("show logg | redirect ftp://u@127.0.0.1///x.log"), "Error"));
}

TEST(ApEvents, TilloCoreListingGivesTheUploadedNames) {
  // The listing comes plain and with escape sequences, and both must give the same names. The core
  // files hold the host name and are cut out by it; the sysdump does not, so it takes the path
  // that strips the sequences.
  for (bool ansi : {false, true}) {
    SCOPED_TRACE(ansi);
    SimAp sim(DeviceKind::TilloAp, {{"core_listing_ansi", ansi},
                                    {"core_files", json::array({{{"name", "ap-7_core-radio1_0303.tgz"}},
                                                                {{"name", "ap-7_core-wtpd_0303.tgz"}},
                                                                {{"name", "sysdump_all_0301.tgz"}}})}});
    std::vector<std::string> radio, ap_core, dump;
    for (const auto& line : base::split_lines(sim.received("show flash cores"))) {
      // The order of these tests matters: a "core-radio" name also holds "core-", so asking for
      // "core-" first would put the radio cores in the wrong list. The echoed command matches none
      // of the three, since "cores" has no dash.
      if (contains(line, "core-radio"))
        radio.push_back(core_file_name(line, "ap-7"));
      else if (contains(line, "core-"))
        ap_core.push_back(core_file_name(line, "ap-7"));
      else if (contains(line, "all"))
        dump.push_back(core_file_name(line, "ap-7"));
    }
    EXPECT_EQ(radio, std::vector<std::string>{"ap-7_core-radio1_0303.tgz"});
    EXPECT_EQ(ap_core, std::vector<std::string>{"ap-7_core-wtpd_0303.tgz"});
    EXPECT_EQ(dump, std::vector<std::string>{"sysdump_all_0301.tgz"});
  }
}

TEST(ApEvents, TilloUploadAnswersAndDelete) {
  testsupport::TftpServer tftp;  // the uploads really go out
  SimAp sim(DeviceKind::TilloAp, {{"core_files", json::array({{{"name", "ok.tgz"}},
                                                              {{"name", "bad.tgz"}, {"upload_fault", "error"}},
                                                              {{"name", "slow.tgz"}, {"upload_fault", "timeout"}}})}});
  // This command asks nothing, so no answers are given. An upload leaves the file where it is,
  // which is why the checks below can send the same one twice.
  auto upload = [&](const std::string& f) { return sim.run("copy cores " + f + " tftp 127.0.0.1///"); };
  EXPECT_FALSE(contains(upload("ok.tgz"), "Error") || contains(upload("ok.tgz"), "timeout"));
  EXPECT_TRUE(contains(upload("bad.tgz"), "Error"));
  // Here a timeout says so in words of its own and without "Error". On Tillo the two failures can
  // therefore be told apart, unlike on Vorsk, where a timed-out copy just lacks the error text.
  EXPECT_TRUE(contains(upload("slow.tgz"), "timeout") && !contains(upload("slow.tgz"), "Error"));

  Reply del = sim.reply("delete cores ok.tgz");
  ASSERT_EQ(del.questions.size(), 1u);
  EXPECT_TRUE(base::rstrip(del.questions[0]).ends_with("?"));
  // The returned text is ignored here; what counts is that the file is gone from the data, and
  // further down from the listing.
  del.on_answers({"y"});
  EXPECT_FALSE(sim.data().find_file(ApStore::Cores, "ok.tgz"));
  EXPECT_EQ(sim.run("delete cores bad.tgz", {"n"}), "Core file kept.");
  EXPECT_EQ(sim.run("show flash cores").find("ok.tgz"), std::string::npos);
}

// --- DFS traces ---

TEST(ApDfs, TilloCollectionOffersAnUploadThatWorks) {
  testsupport::TftpServer tftp;  // the uploads really go out
  SimAp sim(DeviceKind::TilloAp, {{"ram_files", json::array({{{"name", "tlcfg.db"}},
                                                             {{"name", "sbc_r1_0001.bin"}, {"size", 4096}},
                                                             {{"name", "sbc_r1_0002.bin"}, {"size", 4096}}})}});
  int traces = 0;
  std::optional<std::string> base;
  for (const auto& line : base::split_lines(sim.received("test spectrum collect all"))) {
    // Only trace files may hold "sbc": tlcfg.db is listed as well but must not count, and neither
    // may the line with the upload offer. The expected total is therefore 2 for three RAM files.
    if (contains(line, "sbc")) ++traces;
    if (contains(line, "copy cores")) {
      // The offered command stands between single quotes, so cutting at the quote puts it second.
      // With no quote in the line, at() throws and fails the test instead of reading past the end.
      auto parts = base::split(line, "'");
      base = parts.at(1);
    }
  }
  EXPECT_EQ(traces, 2);
  ASSERT_TRUE(base);
  // The offer has "..." where the destination belongs. Filling it in and running the result shows
  // that the AP accepts the very command it printed.
  std::string command = base::replace_all(*base, "...", "tftp: 127.0.0.1///20250303-ap-7_OVN-T4100I-E.tgz");
  std::string answer = sim.run(command);
  EXPECT_FALSE(contains(answer, "Error") || contains(answer, "timeout")) << answer;
  // In a tar each file takes a 512-byte header and its content in 512-byte blocks: 2 * (512 +
  // 4096) = 9216. The two zero blocks at the end add 1024, which makes 10240.
  EXPECT_TRUE(contains(answer, "10240 bytes"));  // the tar of two 4096-byte traces

  // The upload command is run here without a collection before it, so the fault shows up whether
  // or not the traces were collected first.
  SimAp failing(DeviceKind::TilloAp, {{"dfs_upload_fault", "error"}, {"ram_files", json::array({{{"name", "sbc_1"}}})}});
  EXPECT_TRUE(contains(failing.run("copy cores dfs_traces.tgz tftp: 127.0.0.1///x.tgz"), "Error"));
  SimAp no_offer(DeviceKind::TilloAp, {{"dfs_upload_offer", false}, {"ram_files", json::array({{{"name", "sbc_1"}}})}});
  EXPECT_FALSE(contains(no_offer.run("test spectrum collect all"), "copy cores"));
  EXPECT_FALSE(contains(SimAp(DeviceKind::TilloAp).received("test spectrum collect all"), "sbc"));
}

TEST(ApDfs, VorskRamCleanupRedirectAndArchive) {
  testsupport::TftpServer tftp;  // the uploads really go out
  SimAp sim(DeviceKind::VorskAp, {{"ram_files", json::array({{{"name", "apcfg.dat"}},
                                                             {{"name", "sbc_trace_r1.bin"}, {"size", 4096}},
                                                             {{"name", "deLog.1"}},
                                                             {{"name", "stats.tmp"}}})}});
  EXPECT_EQ(listed_names(sim.received("dir ram:")),
            (std::vector<std::string>{"apcfg.dat", "sbc_trace_r1.bin", "deLog.1", "stats.tmp"}));

  // The poller's pre-upload delete sends two returns with the command and waits for
  // the prompt: no question may be left waiting.
  Reply del = sim.reply("del ram:/stats.tmp");
  EXPECT_TRUE(del.questions.empty());
  // The file is already gone after reply() alone, so this form deletes at once, unlike "delete
  // flash:", which waits for its answers.
  EXPECT_FALSE(sim.data().find_file(ApStore::Ram, "stats.tmp"));

  EXPECT_EQ(sim.run("show tech | redirect ram:showtech.log"), "");
  EXPECT_EQ(sim.run("show logg | redirect ram:showlog.log"), "");
  // A redirect to ram: creates a real file there, which the archive further down then includes.
  // The size check makes sure it holds the command's output and is not just an empty entry.
  auto tech = sim.data().find_file(ApStore::Ram, "showtech.log");
  ASSERT_TRUE(tech);
  EXPECT_GT(tech->size, 500);

  const std::string archive = "archive tar /create tftp://127.0.0.1///20250303-ap-7_OVN-V2410E-A.tar ram:";
  std::string ok = sim.run(archive);
  EXPECT_FALSE(contains(ok, "Error")) << ok;
  // The archive reply names the files it packs, so finding the second redirected log shows that
  // the RAM contents are read when the archive is made.
  EXPECT_TRUE(contains(ok, "showlog.log"));

  // The reason of a failure: after the last "(" up to the next ")".
  SimAp failing(DeviceKind::VorskAp, {{"dfs_upload_fault", "error"}});
  std::string reply = failing.received(archive);
  ASSERT_TRUE(contains(reply, "Error"));
  std::string tail = reply.substr(reply.rfind('(') + 1);
  EXPECT_EQ(tail.substr(0, tail.find(')')), "Timed out");
}

TEST(ApDfs, ArmingAndTraceSettings) {
  SimAp tillo(DeviceKind::TilloAp);
  Reply arm = tillo.reply("test spectrum sbc-trace arm");
  ASSERT_EQ(arm.questions.size(), 1u);
  // Output and question are joined because the poller sees them as one stream, and the text it
  // waits for is the end of that stream, wherever the AP splits the two.
  EXPECT_TRUE(base::rstrip(arm.output + arm.questions[0]).ends_with("unit 1"));
  // These lines must be accepted without any text and without a change of prompt. That includes
  // "configure terminal": the poller goes on waiting for the same prompt throughout.
  for (const char* line : {"configure terminal", "radio 1 dfs sbc-trace level 3", "end", "debug dfs sbc-trace radio 1 enable"}) {
    auto r = ap_command(tillo.device, tillo.data(), line);
    ASSERT_TRUE(r) << line;
    EXPECT_EQ(r->output, "") << line;
    EXPECT_FALSE(r->prompt_suffix) << line;
  }
  EXPECT_TRUE(contains(tillo.run("show time"), " UTC"));
}

// --- flash file-system check ---

TEST(ApFlashCheck, FileSystemsReadByTheFiveWordRule) {
  auto free_of_flash = [](const std::string& text) -> std::optional<std::string> {
    std::optional<std::string> free;
    for (auto line : base::split_lines(text)) {
      // The star that marks a file system is removed first, since standing alone it would count as
      // a sixth word and hide the flash line. Of the five words the second is the free space and
      // the last the name.
      auto words = base::split_words(base::replace_all(line, "*", ""));
      if (words.size() == 5 && words[4] == "flash:") free = words[1];
    }
    return free;
  };
  EXPECT_EQ(free_of_flash(SimAp(DeviceKind::VorskAp).received("show file systems")), "23068672");
  // The free space can be a word as well as a number, and it is passed on as written. Zero must
  // stay "0" and not be taken for an absent value.
  EXPECT_EQ(free_of_flash(SimAp(DeviceKind::VorskAp, {{"flash_free", "-"}}).received("show file systems")), "-");
  EXPECT_EQ(free_of_flash(SimAp(DeviceKind::VorskAp, {{"flash_free", 0}}).received("show file systems")), "0");
  // A given file_systems list replaces the default one, so an AP that lists just ram: has no
  // flash: line and the reader finds nothing.
  auto no_flash = SimAp(DeviceKind::VorskAp, {{"file_systems", json::array({{{"name", "ram:"}, {"size", 100}}})}});
  EXPECT_FALSE(free_of_flash(no_flash.received("show file systems")));
}

// The poller's reading of one "fsck flash:" reply: failed when a checksum, sector-list
// or abort line is there, busy when the abort reason says so; a finished run also
// carries its counts.
enum class FsckSeen { Clean, Failed, Busy };
FsckSeen judge_fsck(const std::string& text) {
  const base::Regex checksum(R"(sector\s(\d+),\sblock\s(\d+))");
  const base::Regex inconsistent(R"(inconsistent sector list, fileid (\d+), parent_fileid (\d+))");
  const base::Regex abort(R"(%Error fscking flash: \((.*)\))");
  const base::Regex files(R"((\d+) files, (\d+) directories)");
  const base::Regex orphans(R"((\d+) orphaned files, (\d+) orphaned directories)");
  const base::Regex took(R"(flashfs fsck took (\d+) seconds)");
  const base::Regex avail(R"(Bytes available: (\d+))");
  bool error = false, busy = false, counted = false, timed = false, orphan_line = false;
  for (const auto& line : base::split_lines(text)) {
    // Either kind of damage marks the run as failed but does not end the reading, because the
    // counts that a finished run must show can come on later lines.
    error |= checksum.search(line) || inconsistent.search(line);
    // An abort is a failure by itself; its reason in brackets decides whether it was a busy one.
    if (auto m = abort.search(line)) error = true, busy = contains((*m)[1], "busy");
    counted |= bool(files.search(line));
    // An orphan line cannot pass for the file counts: that pattern wants "files" right after the
    // number, where this line has "orphaned". Both kinds of line must therefore be present.
    orphan_line |= bool(orphans.search(line));
    timed |= bool(took.search(line));
    if (auto m = avail.search(line)) {
      EXPECT_EQ((*m)[1], "23068672");
    }
  }
  // A busy file system aborts before there is anything to count. A clean run and a failed one both
  // go to the end, so both must carry the counts, the orphans and the time taken.
  if (!busy) {
    EXPECT_TRUE(counted && timed && orphan_line) << text;
  }
  // Busy is asked first because a busy abort has set the error flag as well.
  return busy ? FsckSeen::Busy : error ? FsckSeen::Failed : FsckSeen::Clean;
}

TEST(ApFlashCheck, FsckFaultsGiveEveryOutcomeOfThePollersFourRuns) {
  // The poller's runs, written out: up to four, stopping at a busy first failure or
  // at the first clean run; the result is failed, attempts, recovered, busy.
  struct Outcome {
    // failed means a run failed for a reason other than busy, and it stays set after a recovery.
    // attempts counts the runs that did not come back clean, a busy one included.
    bool failed = false;
    int attempts = 0;
    bool recovered = false, busy = false;
    // Needed by EXPECT_EQ, which compares the four fields together.
    bool operator==(const Outcome&) const = default;
  };
  auto poller_runs = [](SimAp& sim) {
    Outcome o;
    // With two failures and then a clean run: the first sets failed and attempts 1, the second
    // makes attempts 2, the third sets recovered and stops. With four failures the loop runs out
    // and recovered stays false.
    for (int run = 0; run < 4; ++run) {
      const FsckSeen seen = judge_fsck(sim.received("fsck flash:"));
      if (seen != FsckSeen::Clean && !o.failed) {
        o.failed = true, ++o.attempts;
        if (seen == FsckSeen::Busy) {
          // Busy is not held against the flash: failed is taken back, while the attempt stays
          // counted, which gives {false, 1, false, true}.
          o.busy = true, o.failed = false;
          break;
        }
      } else if (seen == FsckSeen::Clean && o.failed) {
        o.recovered = true;
        break;
      } else if (seen != FsckSeen::Clean) {
        // A busy run that comes after a failure lands here as well, so "failed, busy, clean" ends
        // with two attempts and no busy flag.
        ++o.attempts;
      } else {
        break;
      }
    }
    return o;
  };
  struct Case {
    json ap;
    Outcome expected;
  };
  const std::vector<Case> cases{
      {json::object(), {false, 0, false, false}},
      {{{"fsck_busy_runs", 1}}, {false, 1, false, true}},
      {{{"fsck_busy_runs", 1}, {"fsck_always_fail", true}}, {false, 1, false, true}},
      {{{"fsck_fail_runs", 1}}, {true, 1, true, false}},
      {{{"fsck_fail_runs", 2}}, {true, 2, true, false}},
      {{{"fsck_fail_runs", 3}}, {true, 3, true, false}},
      {{{"fsck_fail_runs", 4}}, {true, 4, false, false}},
      {{{"fsck_always_fail", true}}, {true, 4, false, false}},
      // Busy only counts on the first failure; a later one is a failed run.
      {{{"fsck_runs", {"failed", "busy", "clean"}}}, {true, 2, true, false}},
      {{{"fsck_runs", {"clean", "failed"}}}, {false, 0, false, false}},
      {{{"fsck_runs", {"busy"}}, {"fsck_always_fail", true}}, {false, 1, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ap.dump());
    SimAp sim(DeviceKind::VorskAp, c.ap);
    EXPECT_EQ(poller_runs(sim), c.expected);
  }

  // Counted failures end; "always" does not, however many runs come.
  SimAp counted(DeviceKind::VorskAp, {{"fsck_busy_runs", 1}, {"fsck_fail_runs", 2}});
  // The counters are used up in a fixed order: the busy run first, then the two failed ones, then
  // clean for good.
  std::vector<FsckSeen> runs;
  for (int i = 0; i < 5; ++i) runs.push_back(judge_fsck(counted.received("fsck flash:")));
  EXPECT_EQ(runs, (std::vector<FsckSeen>{FsckSeen::Busy, FsckSeen::Failed, FsckSeen::Failed, FsckSeen::Clean,
                                         FsckSeen::Clean}));
  EXPECT_EQ(counted.data().fsck_runs_to_fail(), 0);
  SimAp scripted(DeviceKind::VorskAp, {{"fsck_runs", {"busy", "failed", "clean", "failed"}}});
  // Busy entries count as failing too, so the script of busy, failed, clean, failed has three.
  // Once the script is used up the runs are clean, which the fifth one below shows.
  EXPECT_EQ(scripted.data().fsck_runs_to_fail(), 3);
  runs.clear();
  for (int i = 0; i < 5; ++i) runs.push_back(judge_fsck(scripted.received("fsck flash:")));
  EXPECT_EQ(runs, (std::vector<FsckSeen>{FsckSeen::Busy, FsckSeen::Failed, FsckSeen::Clean, FsckSeen::Failed,
                                         FsckSeen::Clean}));
  SimAp always(DeviceKind::VorskAp, {{"fsck_always_fail", true}});
  // Twenty runs are well past the poller's four, so a hidden upper limit would show. The assertion
  // stops at the first run that does not fail.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(judge_fsck(always.received("fsck flash:")), FsckSeen::Failed);
}

TEST(ApFlashCheck, SlowFsckPausesBeforeItsReply) {
  SimAp slow(DeviceKind::VorskAp, {{"fsck_delay_ms", 150}, {"fsck_fail_runs", 1}});
  for (FsckSeen expected : {FsckSeen::Failed, FsckSeen::Clean}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(judge_fsck(slow.received("fsck flash:")), expected);
    // Just the lower bound is checked, so a busy machine cannot make the test fail. The clean run
    // has to wait as well: the delay belongs to every fsck and not to the faults.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  }
}

TEST(ApFlashCheck, FsckFaultsAreSharedByConcurrentSessions) {
  SimAp sim(DeviceKind::VorskAp, {{"fsck_fail_runs", 40}});
  std::atomic<int> failed{0};
  std::vector<std::thread> sessions;
  for (int t = 0; t < 4; ++t)
    sessions.emplace_back([&] {
      // Four threads of 25 runs make 100, more than the 40 failures on offer, so the supply runs
      // out while they compete. A counter that two sessions could take from at once would give a
      // total other than 40.
      for (int i = 0; i < 25; ++i)
        if (contains(sim.run("fsck flash:"), "sector 1183, block 47")) ++failed;
    });
  for (auto& s : sessions) s.join();
  EXPECT_EQ(failed, 40);
}

TEST(ApFlashCheck, BootPathAndImageListing) {
  // The first group is greedy and ends at the last slash, so it keeps that slash and can be used
  // directly in a dir command. The directory and the image in it have the same name here, so the
  // two groups must be compared separately.
  const base::Regex boot(R"(BOOT path-list:\s+(flash:/\S+/)(\S+))");
  SimAp sim(DeviceKind::VorskAp);
  auto m = boot.search(sim.received("show boot | i BOOT"));
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[1], "flash:/vk24-img-mx.16.4.8.22/");
  EXPECT_EQ((*m)[2], "vk24-img-mx.16.4.8.22");
  // run() is used and not received(), since the echo and the prompt would add to the count: the
  // filter must let exactly one line through.
  EXPECT_EQ(base::split_lines(sim.run("show boot | i BOOT")).size(), 1u);
  EXPECT_FALSE(boot.search(SimAp(DeviceKind::VorskAp, {{"boot_path_missing", true}}).received("show boot | i BOOT")));

  // Listing lines between the echo and the prompt; the last word names the file.
  auto lines = base::split_lines(sim.received("dir " + (*m)[1] + R"( | i \.bin|\.img)"));
  std::vector<std::string> listed;
  // The first line is the echo and the last the prompt, so both are left out by position.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) listed.push_back(base::split_words(lines[i]).back());
  // The boot image itself is not listed: its name holds "-img", while the filter asks for ".img"
  // with the dot.
  EXPECT_EQ(listed, (std::vector<std::string>{"radio_fw_r0.bin", "radio_fw_r1.bin", "pwr_table.img"}));
  // The companion of the boot image ("mx" -> "xx") is there to verify as well.
  EXPECT_TRUE(contains(sim.run("dir flash:/vk24-img-mx.16.4.8.22/"), "vk24-img-xx.16.4.8.22"));
}

TEST(ApFlashCheck, Md5OutcomesAsThePollerReadsThem) {
  // A reply matches one of these two patterns or neither. The path is captured in both, to check
  // that the AP answers for the file it was asked about.
  const base::Regex result(R"(verify /md5 \((flash:/\S+/\S+)\) = (\S+))");
  const base::Regex failure(R"(%Error computing MD5 hash (flash:/\S+/\S+) \((.*)\))");
  SimAp sim(DeviceKind::VorskAp,
            {{"image_dir", "vk24-img-mx.1648"},
             {"image_files", json::array({{{"name", "good.bin"}, {"size", 100}},
                                          {{"name", "given.bin"}, {"content", "abc"}},
                                          {{"name", "corrupt.bin"}, {"size", 100}, {"md5_fault", "corrupt"}},
                                          {{"name", "empty.bin"}, {"md5_fault", "empty"}},
                                          {{"name", "err.bin"}, {"md5_fault", "error"}, {"md5_error", "Flash read failed"}},
                                          {{"name", "quiet.bin"}, {"md5_fault", "silent"}},
                                          {{"name", "bad.bin"}, {"reported_md5", std::string(32, 'b')}}})}});
  struct Case {
    std::string file;
    // A digest without a reason is a result, a reason without a digest an error. Both absent is
    // the silent fault, where the command comes back with neither line.
    std::optional<std::string> digest, reason;
  };
  // Digests worked out apart from the lab: "<dir>/<name>:" repeated to 100 bytes, and
  // the same with byte 50 changed from 'p' to 'q' for the corrupt file.
  const std::vector<Case> cases{
      {"good.bin", "b3a912d389a47740810fe63e2a781b31", std::nullopt},
      {"given.bin", "900150983cd24fb0d6963f7d28e17f72", std::nullopt},
      {"corrupt.bin", "b33b3a07e0f0716029e1b3d1af37ace7", std::nullopt},
      {"empty.bin", std::string(md5_of_nothing), std::nullopt},
      {"err.bin", std::nullopt, "Flash read failed"},
      {"quiet.bin", std::nullopt, std::nullopt},
      {"bad.bin", std::string(32, 'b'), std::nullopt},
      {"absent.bin", std::nullopt, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = "flash:/vk24-img-mx.1648/" + c.file;
    const std::string text = sim.received("verify /md5 " + path);
    auto m = result.search(text);
    // A reply without a result line becomes an empty optional, so the same comparison covers the
    // files that must give no digest.
    EXPECT_EQ(m ? std::optional((*m)[2]) : std::nullopt, c.digest);
    if (m) {
      EXPECT_EQ((*m)[1], path);
    }
    auto f = failure.search(text);
    EXPECT_EQ(f ? std::optional((*f)[2]) : std::nullopt, c.reason);
    if (f) {
      EXPECT_EQ((*f)[1], path);
    }
  }
  // The empty file is listed with no bytes.
  for (const auto& line : base::split_lines(sim.run("dir flash:/vk24-img-mx.1648/"))) {
    auto words = base::split_words(line);
    if (!words.empty() && words.back() == "empty.bin") {
      // The fourth word is the size. The "empty" fault sets it to 0 although the test gives no
      // size, so the listing and the digest of nothing agree with each other.
      EXPECT_EQ(words[3], "0");
    }
  }
  // A file in the root of flash: is digested from the bytes an upload sends.
  EXPECT_TRUE(contains(sim.run("verify /md5 flash:/nv_params.dat"),
                       md5_hex(ap_file_content({"nv_params.dat", 1024, UploadFault::None, std::nullopt}))));
}

TEST(ApFlashCheck, LargeImageDigestsMatchTheirContent) {
  // Sizes around the block the digest is fed from, and an odd-sized unit.
  for (long long size : {1LL, 65535LL, 65536LL, 200003LL}) {
    // Size 1 is the smallest file that can be corrupted, as one of 0 bytes is refused when the
    // data is parsed.
    for (Md5Fault fault : {Md5Fault::None, Md5Fault::Corrupt}) {
      SCOPED_TRACE(std::to_string(size) + (fault == Md5Fault::Corrupt ? " corrupt" : ""));
      const ApImageFile file{"radio_fw_r0.bin", size, std::nullopt, fault, "", ""};
      // The same file is taken two ways: built whole in memory and then digested, and digested
      // directly by image_file_md5. A slip at a block edge or in the corrupted byte would make
      // them differ.
      const std::string content = image_file_content("vk24-img-mx.16.4.8.22", file, fault);
      // Corruption changes a byte but not the length. This is an assertion because with a wrong
      // length the comparison of digests would say nothing.
      ASSERT_EQ(static_cast<long long>(content.size()), size);
      EXPECT_EQ(image_file_md5("vk24-img-mx.16.4.8.22", file, fault), md5_hex(content));
    }
  }
}

TEST(ApFlashCheck, DefaultDigestsAgreeAcrossAlikeApsAndFaultsDisagree) {
  const std::string dir = "flash:/vk24-img-mx.16.4.8.22/";
  // The word "none" cannot be mistaken for a digest, so a reply without a result line stands out
  // in a failure message.
  auto digest = [&](SimAp& sim, const std::string& file) {
    const base::Regex result(R"(verify /md5 \((flash:/\S+/\S+)\) = (\S+))");
    auto m = result.search(sim.received("verify /md5 " + dir + file));
    return m ? (*m)[2] : std::string("none");
  };
  // The second AP differs in its serial alone, so equal digests show that the default contents do
  // not depend on the unit. The third names its faults by file and leaves the other default files
  // as they were.
  SimAp a(DeviceKind::VorskAp), b(DeviceKind::VorskAp, {{"serial", "FVK00000001"}}),
      bad(DeviceKind::VorskAp, {{"md5_faults", {{"radio_fw_r0.bin", "corrupt"}, {"pwr_table.img", "empty"}}}});
  for (const char* file : {"radio_fw_r0.bin", "radio_fw_r1.bin", "pwr_table.img", "vk24-img-mx.16.4.8.22"})
    EXPECT_EQ(digest(a, file), digest(b, file)) << file;
  EXPECT_NE(digest(a, "radio_fw_r0.bin"), digest(a, "radio_fw_r1.bin"));
  EXPECT_NE(digest(bad, "radio_fw_r0.bin"), digest(a, "radio_fw_r0.bin"));
  EXPECT_EQ(digest(bad, "pwr_table.img"), md5_of_nothing);
  // A fault on two files must not touch the third.
  EXPECT_EQ(digest(bad, "radio_fw_r1.bin"), digest(a, "radio_fw_r1.bin"));
}

TEST(ApFlashCheck, ImageDownloadHealsTheImageAndTheFsckUnlessToldNotTo) {
  // The faults are chosen so that each leaves its own trace: one busy run before endless failures,
  // and three files that go wrong in three different ways.
  const json faults = {{"fsck_busy_runs", 1},
                       {"fsck_always_fail", true},
                       {"md5_faults", {{"radio_fw_r0.bin", "corrupt"}, {"pwr_table.img", "empty"}, {"radio_fw_r1.bin", "error"}}}};
  const std::string dir = "flash:/vk24-img-mx.16.4.8.22/";
  // The reference for the comparisons below: a healed AP must answer exactly as one that had no
  // faults.
  SimAp healthy(DeviceKind::VorskAp);
  for (bool heals : {true, false}) {
    SCOPED_TRACE(heals ? "heals" : "does not heal");
    json ap = faults;
    ap["image_download_heals"] = heals;
    SimAp sim(DeviceKind::VorskAp, ap);
    // The busy run is used up before the download because a download does not clear busy aborts.
    // Were it still waiting, the fsck after the download would answer busy in both rounds.
    EXPECT_EQ(judge_fsck(sim.run("fsck flash:")), FsckSeen::Busy);
    EXPECT_EQ(judge_fsck(sim.run("fsck flash:")), FsckSeen::Failed);
    EXPECT_TRUE(contains(sim.received("test capwap image capwap"), "Image download"));
    // The download is counted whether or not it heals anything.
    EXPECT_EQ(sim.data().image_downloads(), 1);
    EXPECT_EQ(judge_fsck(sim.run("fsck flash:")), heals ? FsckSeen::Clean : FsckSeen::Failed);
    for (const char* file : {"radio_fw_r0.bin", "pwr_table.img", "radio_fw_r1.bin"}) {
      const std::string command = "verify /md5 " + std::string(dir) + file;
      // The whole reply is compared, so one line covers a wrong digest, the digest of nothing and
      // an error text. Without healing, each of the three must still differ from the healthy AP.
      EXPECT_EQ(sim.run(command) == healthy.run(command), heals) << file;
    }
    // A size column of 0 comes from the file with the "empty" fault. Healing gives that file its
    // bytes back, so the column must disappear.
    EXPECT_EQ(contains(sim.run("dir " + dir), "            0  "), !heals);
  }
  // Scripted runs: the failures left end, a busy abort stays.
  SimAp scripted(DeviceKind::VorskAp, {{"fsck_runs", {"failed", "failed", "busy", "failed"}}});
  EXPECT_EQ(judge_fsck(scripted.run("fsck flash:")), FsckSeen::Failed);
  scripted.run("test capwap image capwap");
  std::vector<FsckSeen> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(judge_fsck(scripted.run("fsck flash:")));
  // After the first run the script still holds failed, busy, failed. The download turns the failed
  // entries clean where they stand and does not remove them, so the busy one still comes second.
  EXPECT_EQ(runs, (std::vector<FsckSeen>{FsckSeen::Clean, FsckSeen::Busy, FsckSeen::Clean}));
}

// --- session commands, dispatch ---

TEST(ApShell, DeviceShellRecoveryAndUnknownLines) {
  SimAp sim(DeviceKind::VorskAp);
  EXPECT_TRUE(contains(sim.run("test capwap image capwap"), "download"));
  // The device shell shows itself by a different prompt and not by text, so the suffix is what the
  // poller has to wait for.
  EXPECT_EQ(sim.reply("devshell").prompt_suffix, ":/admin");
  EXPECT_TRUE(contains(sim.run("df"), "flash"));
  EXPECT_FALSE(ap_command(sim.device, sim.data(), ""));
  EXPECT_FALSE(ap_command(sim.device, sim.data(), "show nothing-like-this"));
  EXPECT_FALSE(ap_command(sim.device, sim.data(), "exit"));  // the shell's own
  // A filter that matches nothing gives an empty reply, which differs from no reply: run() would
  // have thrown on that.
  EXPECT_EQ(sim.run("show version | i zzz"), "");
  EXPECT_TRUE(contains(sim.run("show version | bogus x"), "Invalid output modifier"));
}

// --- the fleet-file object ---

TEST(ApDataJson, SerialIsStablePerDeviceName) {
  auto serial = [](const std::string& name) {
    // A null object stands for an AP without settings, so everything takes its default, and the
    // serial is worked out from the device name.
    return parse_ap_data(json(nullptr), "x", DeviceKind::VorskAp, name).serial;
  };
  // Null here and the empty object in SimAp must give the same serial for the same name, so that
  // leaving the settings out changes nothing.
  EXPECT_EQ(serial("ap-7"), SimAp(DeviceKind::VorskAp).data().serial);
  EXPECT_NE(serial("ap-7"), serial("ap-8"));
  EXPECT_TRUE(parse_ap_data(json(nullptr), "x", DeviceKind::TilloBcmAp, "ap-7").serial.starts_with("FTL"));
}

TEST(ApDataJson, ErrorsNameThePathOfTheBadValue) {
  const std::vector<std::pair<json, std::string>> cases{
      {{{"flash_files", json::array({{{"name", "a"}}, {{"name", "b"}}, {{"name", "c"}, {"size", "big"}}})}},
       "devices[4].ap.flash_files[2].size: expected a number"},
      {{{"flsh_files", json::array()}}, "devices[4].ap.flsh_files: unknown key"},
      {{{"model", "OVN-T4100I-E"}}, "devices[4].ap.model: OVN-T4100I-E is a tillo model, not vorsk"},
      {{{"model", "V2410"}}, "devices[4].ap.model: an Orvane part number starts with \"OVN-\""},
      {{{"upload_fault", "sometimes"}}, "devices[4].ap.upload_fault: expected \"none\", \"error\" or \"timeout\""},
      {{{"certificates", json::array({{{"type", "XYZ"}}})}},
       "devices[4].ap.certificates[0].type: expected \"MIC\", \"LSC\" or \"SSC\""},
      {{{"image_files", json::array({{{"size", 3}}})}}, "devices[4].ap.image_files[0].name: required"},
      {{{"ram_files", json::array({{{"name", "a b"}}})}},
       "devices[4].ap.ram_files[0].name: must be a non-empty word without white space"},
      {{{"file_systems", json::array({{{"name", "flash"}}})}},
       "devices[4].ap.file_systems[0].name: a file-system name ends with \":\""},
      {{{"fsck_fail_runs", -1}}, "devices[4].ap.fsck_fail_runs: must not be negative"},
      {{{"fsck_fail_runs", 2}, {"fsck_always_fail", true}},
       "devices[4].ap.fsck_fail_runs: not with fsck_always_fail, which fails every run"},
      {{{"fsck_delay_ms", 600001}}, "devices[4].ap.fsck_delay_ms: at most 600000"},
      {{{"fsck_runs", {"failed"}}, {"fsck_fail_runs", 1}},
       "devices[4].ap.fsck_runs: not with fsck_busy_runs or fsck_fail_runs"},
      {{{"fsck_runs", {"clean", "broken"}}}, "devices[4].ap.fsck_runs[1]: expected \"clean\", \"failed\" or \"busy\""},
      {{{"fsck_always_fail", "yes"}}, "devices[4].ap.fsck_always_fail: expected true or false"},
      {{{"md5_faults", {{"radio_fw_r9.bin", "empty"}}}},
       "devices[4].ap.md5_faults.radio_fw_r9.bin: no image file radio_fw_r9.bin in vk24-img-mx.16.4.8.22"},
      {{{"md5_faults", {{"pwr_table.img", "broken"}}}},
       "devices[4].ap.md5_faults.pwr_table.img: expected \"none\", \"corrupt\", \"empty\", \"error\", \"silent\" or \"mismatch\""},
      {{{"md5_faults", json::array()}}, "devices[4].ap.md5_faults: expected an object"},
      {{{"image_files", json::array({{{"name", "a.bin"}, {"md5", std::string(32, 'a')}}})}},
       "devices[4].ap.image_files[0].md5: unknown key"},
      {{{"image_files", json::array({{{"name", "a.bin"}, {"size", 0}, {"md5_fault", "corrupt"}}})}},
       "devices[4].ap.image_files[0]: a file of 0 bytes cannot be corrupt"},
      {{{"image_files", json::array({{{"name", "a.bin"}, {"size", 4}, {"content", "abc"}}})}},
       "devices[4].ap.image_files[0].size: content is 3 bytes long"},
      {{{"image_download_heals", 1}}, "devices[4].ap.image_download_heals: expected true or false"},
      {{{"version_lines", {"lwapp", "other"}}}, "devices[4].ap.version_lines[1]: expected \"lwapp\" or \"running\""},
      {json::array(), "devices[4].ap: expected an object"},
  };
  // The caller's path is put in front of the place inside the object, and list positions count
  // from 0: the third flash file with a bad size is reported as devices[4].ap.flash_files[2].size.
  for (const auto& [j, message] : cases) {
    try {
      parse_ap_data(j, "devices[4].ap", DeviceKind::VorskAp, "ap-4");
      // This records a failure without throwing, so the catch below does not see it and the
      // remaining cases still run.
      ADD_FAILURE() << "accepted " << j.dump();
    } catch (const std::exception& e) {
      // The full text is compared, so a changed wording has to be changed in the table above as
      // well.
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // An empty object is valid for an AP, so it is the controller kind alone that gets this one
  // refused.
  EXPECT_THROW(parse_ap_data(json::object(), "devices[0].ap", DeviceKind::Gen2Controller, "wlc"), std::exception);
}
