// DFS traces: the mapping lookup, RAM file rules, offered and built upload commands and
// failure reasons as tables; then both flows over a scripted AP: what is sent in which
// order, counters and log lines, and which failures each step keeps to itself.
#include "kelvarro/ap_dfs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ap_stage_fixture.hpp"
#include "marrik/device_deadline.hpp"
#include "marrik/session_error.hpp"

namespace {

using namespace stagetest;
using kelvarro::RamFile;
using ::testing::Contains;
using ::testing::Not;
using Lines = std::vector<std::string>;

const std::string T = "2026-12-15T14-05-09.000042";

// The order in which the keys are set decides, not their length: for "OVN-V2410I-E" the keys v24,
// v2410i and v2 match in upper case, and v2, set last, wins with "d". The product number itself is
// not folded, so "OVN-v2410i-E" finds no entry.
TEST(DfsRules, MappingLookupLastMatchingKeyWins) {
  kelvarro::RamMapping m;
  m.set("v24", {"a"});
  m.set("v2410i", {"b"});
  m.set("q36", {"c"});
  m.set("v2", {"d"});
  struct Case {
    std::string pn;
    const char* list;  // first entry of the list found, or none
  } const cases[] = {
      {"OVN-V2410I-E", "d"},                             // v24, v2410i and v2 match: the last in the mapping's order
      {"TLN-Q3620", "c"},    {"OVN-v2410i-E", nullptr},  // keys in upper case, tested case-sensitively
      {"OVN-X100", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pn);
    const auto* found = kelvarro::ram_file_list(m, c.pn);
    if (!c.list) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->front(), c.list);
    }
  }
}

// Two decisions are made on the same names: what to do with a file while collecting, and whether
// it survives the clean-up after an upload. They part on traces: sbc_radar.1 is removed
// afterwards, sbc_deLog.2 is not.
TEST(DfsRules, RamFiles) {
  const std::vector<std::string> listed{"keep_sbc.bin", "boot.cfg"};
  struct Case {
    std::string name;
    RamFile collecting;
    bool kept_after_upload;
  } const cases[] = {
      {"keep_sbc.bin", RamFile::keep, true},  // the list before the trace rule
      {"boot.cfg", RamFile::keep, true},        {"sbc_radar.1", RamFile::trace, false},
      {"sbc_deLog.2", RamFile::trace, true},  // a trace before the deLog rule; stays after the upload
      {"deLog.0", RamFile::keep, true},         {"delog.0", RamFile::remove, false},  // case matters
      {"boot.cfg.old", RamFile::remove, false},                                       // the list compares whole names
      {"showtech.log", RamFile::remove, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kelvarro::classify_ram_file(c.name, listed), c.collecting);
    EXPECT_EQ(kelvarro::keep_after_upload(c.name, listed), c.kept_after_upload);
  }
}

// The offered command is the text between the first two single quotes, so the later 'b' is
// ignored. Without a quote the result is nullopt rather than an empty command.
TEST(DfsRules, OfferedAndBuiltUploadCommands) {
  const std::pair<std::string, std::optional<std::string>> offered[] = {
      {"run 'copy cores sbc.tgz ...' to upload", "copy cores sbc.tgz ..."},
      {"run 'copy cores a' or 'b'", "copy cores a"},
      {"run 'copy cores sbc.tgz ...", "copy cores sbc.tgz ..."},  // no closing quote: all after the first
      {"run copy cores sbc.tgz", std::nullopt},
  };
  for (const auto& [line, command] : offered) EXPECT_EQ(kelvarro::offered_upload_command(line), command) << line;

  // Each "..." is replaced by the whole target, not just the first one, and a command without dots
  // comes back unchanged. With "/" as the path, three slashes stand between address and file name.
  const std::pair<std::string, std::string> built[] = {
      {"copy cores sbc.tgz ...", "copy cores sbc.tgz tftp: 192.0.2.10///f.tgz"},
      {"copy ... and ...", "copy tftp: 192.0.2.10///f.tgz and tftp: 192.0.2.10///f.tgz"},
      {"copy cores sbc.tgz", "copy cores sbc.tgz"},
  };
  for (const auto& [base, command] : built)
    EXPECT_EQ(kelvarro::tillo_upload_command(base, "192.0.2.10", "/", "f.tgz"), command) << base;

  EXPECT_EQ(kelvarro::tillo_trace_file_name(T, "bldg-2_ap1", "TLN-A1000"), T + "-bldg-2_ap1_TLN-A1000.tgz");
  EXPECT_EQ(kelvarro::vorsk_upload_command("192.0.2.10", "/", T, "ap1", "OVN-V2410I-E"),
            "archive tar /create tftp://192.0.2.10///" + T + "-ap1_OVN-V2410I-E.tar ram:");
}

// The reason runs from behind the last "(" to the next ")". In "Error (x (y) z)" the last "(" is
// the one before y, so the result is "y". The cut also drops the prompt after the reply; a reply
// without "(" would keep it.
TEST(DfsRules, FailureReason) {
  const std::pair<std::string, std::string> cases[] = {
      {"Error: archive failed", "Error: archive failed"},  // no "(": the whole reply
      {"%Error writing (Timed out)\r\nap1#", "Timed out"},
      {"(a) Error (b) then (c", "c"},  // the last "(", to the end without ")"
      {"Error (x (y) z)", "y"},
  };
  for (const auto& [reply, reason] : cases) EXPECT_EQ(kelvarro::upload_failure_reason(reply), reason) << reply;
}

std::string ram_line(const std::string& name) {
  return "  3  -rw-  100  Dec 15 2026 10:00:00 +00:00  " + name + "\r\n";
}
// Builds a complete directory reply, so the stage has to pick the file rows out from between the
// echo, header, total line and prompt. An empty list still gives a reply that ends in the prompt.
std::string ram_listing(const Lines& names) {
  std::string out = "dir ram:\r\nDirectory of ram:/\r\n\r\n";
  for (const auto& n : names) out += ram_line(n);
  return out + "\r\n1048576 bytes total (524288 bytes free)\r\nap1#";
}
// The AP's replies to visible commands, each with its echo, as the device prints them.
Steps echoes(const Lines& commands) {
  Steps out;
  for (const auto& c : commands) out.push_back(reply(c + "\r\nap1#"));
  return out;
}
const Lines kVorskUpload{"show tech | redirect ram:showtech.log", "show logg | redirect ram:showlog.log",
                         "debug capwap con cli"};
Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The mapping entry is keyed by each test because a model without one is left alone before
// anything is sent. Its two files are the listed ones that have to survive both clean-ups.
struct DfsFixture : StageFixture {
  DfsFixture(std::string aptype, std::string pn, std::string key) : StageFixture(std::move(aptype), std::move(pn)) {
    env.ram_mapping.set(key, {"keep_sbc.bin", "boot.cfg"});
  }
  // The second argument names the command at which the SSH connection is to fail. Tests that
  // expect an exception call open and the stage themselves, so that EXPECT_THROW covers the stage
  // alone.
  void run(Steps replies, std::string ssh_fails_on = "") {
    open(std::move(replies), std::move(ssh_fails_on));
    auto& ctx = context();
    kelvarro::ap_dfs(ctx);
  }
};

// "V2410" does not occur in "OVN-X100". The script is empty although an enabling command is
// configured: the model check has to come before the listing and also has to rule out the
// enabling.
TEST(DfsStage, ModelWithoutMappingEntryIsLeftAlone) {
  DfsFixture f("vorsk", "OVN-X100", "v2410");
  f.env.dfs_tracecmds_vorsk = {"config dfs on\n"};
  f.run({});
  EXPECT_TRUE(f.sent().empty());
  EXPECT_EQ(f.lines, (Lines{"INFO: " + f.pre() + "Processing DFS traces",
                            "INFO: " + f.pre() + "DFS traces not supported on this AP model"}));
}

TEST(DfsStage, VorskFlowCollectsUploadsCleansAndEnables) {
  // A Tillo radio-chip type takes this flow too.
  DfsFixture f("tillo_qca", "TLN-Q3620", "q3620");
  f.env.dfs_tracecmds_vorsk = {"config dfs trace on\n", "\n"};
  // The first listing drives the deletes before the upload, the second those after it; it is read
  // anew because the redirects have added files. Three of its six files stay: keep_sbc.bin is
  // listed, deLog.0 and sbc_deLog.2 hold "deLog".
  f.run(Steps{reply(ram_listing({"keep_sbc.bin", "deLog.0", "sbc_radar.1", "sbc_deLog.2", "old.txt"}))} +
        Steps{reply("del ram:/old.txt\r\nap1#")} + echoes(kVorskUpload) +
        Steps{reply("archive tar\r\nArchiving ram: done\r\nap1#")} + echoes({"show clock"}) +
        Steps{reply(
            ram_listing({"keep_sbc.bin", "deLog.0", "sbc_radar.1", "sbc_deLog.2", "showtech.log", "showlog.log"}))} +
        echoes({"del ram:/sbc_radar.1", "del ram:/showtech.log", "del ram:/showlog.log", "show time"}));
  const std::string archive = "archive tar /create tftp://192.0.2.10///" + T + "-ap1_TLN-Q3620.tar ram:";
  // old.txt goes before the redirects write their files, while sbc_radar.1 is deleted only after
  // the archive has been answered. Each delete carries a second carriage return and each enabling
  // line five, the blank one included.
  EXPECT_EQ(f.sent(),
            (Lines{"dir ram:\r", "del ram:/old.txt\r\r", "show tech | redirect ram:showtech.log\r",
                   "show logg | redirect ram:showlog.log\r", "debug capwap con cli\r", archive + "\r", "show clock\r",
                   "dir ram:\r", "del ram:/sbc_radar.1\r\r", "del ram:/showtech.log\r\r", "del ram:/showlog.log\r\r",
                   "config dfs trace on\n\r\r\r\r\r", "\n\r\r\r\r\r", "show time\r"}));
  EXPECT_EQ(f.stats.get("ap_dfs_count"), 1);
  EXPECT_EQ(f.stats.get("ap_dfs_upload"), 1);
  EXPECT_EQ(f.error_stats.size(), 0u);
  const std::string p = f.pre();
  EXPECT_EQ(
      f.lines,
      (Lines{"INFO: " + p + "Processing DFS traces", "WARNING: " + p + "Found SBC trace: sbc_radar.1",
             "WARNING: " + p + "Found SBC trace: sbc_deLog.2", "DEBUG: " + p + "Deleting file old.txt",
             "WARNING: " + p + "Uploading traces - " + archive, "INFO: " + p + "Upload success",
             "DEBUG: " + p + "Post-upload cleanup", "DEBUG: " + p + "Deleting file sbc_radar.1 (post-upload)",
             "DEBUG: " + p + "Deleting file showtech.log (post-upload)",
             "DEBUG: " + p + "Deleting file showlog.log (post-upload)", "INFO: " + p + "Enabling DFS traces (VORSK)"}));
}

// A refusal is an answer, not an exception: it raises ap_dfs_upload_fail and leaves error_stats
// empty. Without a clean-up the trace stays on the AP. As the reply has no "(", the logged reason
// is the full reply with its prompt.
TEST(DfsStage, VorskUploadRefusedWithoutReasonInParentheses) {
  DfsFixture f("vorsk", "OVN-V2410I-E", "v2410");
  // Empty lists: switched on by the command line only; nothing is enabled.
  f.run(Steps{reply(ram_listing({"sbc_radar.1"}))} + echoes(kVorskUpload) +
        Steps{reply("Error: archive failed\r\nap1#")});
  EXPECT_EQ(f.sent().size(), 5u);  // listing, two redirects, debug, archive; no clean-up
  EXPECT_EQ(f.stats.get("ap_dfs_upload_fail"), 1);
  EXPECT_EQ(f.stats.get("ap_dfs_upload"), 0);
  EXPECT_EQ(f.error_stats.size(), 0u);
  EXPECT_EQ(f.lines.back(), "CRITICAL: " + f.pre() + "Upload failed (Error: archive failed\r\nap1#)");
}

// With no trace in the listing nothing is archived and no counter in stats moves. The deletes are
// guarded one by one, so the failure on a.txt is counted and b.txt is still tried; boot.cfg stays
// as a listed file.
TEST(DfsStage, VorskWithoutTraceDeletesUnlistedFilesAndEnables) {
  DfsFixture f("vorsk", "OVN-V2410I-E", "v2410");
  f.env.dfs_tracecmds_vorsk = {"config dfs on"};  // the last line of a file may lack its line end
  // The first delete times out; the second still goes.
  f.run(Steps{reply(ram_listing({"a.txt", "boot.cfg", "b.txt"})), silence(), silence()} +
        echoes({"del ram:/b.txt", "show time"}));
  // The "\n" goes out after the first delete has had no reply, and it stays unanswered too. That
  // is why the script holds two silences for a single time-out.
  EXPECT_EQ(f.sent(), (Lines{"dir ram:\r", "del ram:/a.txt\r\r", "\n", "del ram:/b.txt\r\r", "config dfs on\r\r\r\r\r",
                             "show time\r"}));
  EXPECT_EQ(f.error_stats.get("Error deleting AP file"), 1);
  EXPECT_EQ(f.stats.size(), 0u);
  EXPECT_THAT(f.lines, Contains("CRITICAL: " + f.pre() +
                                "Error deleting file a.txt - Timeout while running command: del ram:/a.txt\r\r (20)"));
}

TEST(DfsStage, VorskCleanUpFailureKeepsTheRestAndEnables) {
  DfsFixture f("vorsk", "OVN-V2410I-E", "v2410");
  f.env.dfs_tracecmds_vorsk = {"config dfs on\n"};
  f.run(Steps{reply(ram_listing({"sbc_radar.1"}))} + echoes(kVorskUpload) + Steps{reply("done\r\nap1#")} +
        echoes({"show clock"}) + Steps{reply(ram_listing({"sbc_radar.1", "showtech.log"})), silence(), silence()} +
        echoes({"show time"}));
  EXPECT_THAT(f.sent(), Not(Contains("del ram:/showtech.log\r\r")));
  EXPECT_EQ(f.sent().back(), "show time\r");
  EXPECT_EQ(f.error_stats.get("Error deleting AP file (VORSK)"), 1);
  EXPECT_EQ(f.stats.get("ap_dfs_upload"), 1);
  EXPECT_THAT(f.lines, Contains("CRITICAL: " + f.pre() +
                                "Error deleting files (post-upload) - Timeout while running command: "
                                "del ram:/sbc_radar.1\r\r (20)"));
}

// The answer is judged by its words. "Error: tftp timeout" holds both and is taken as an error, so
// that test has to come before the one for "timeout"; "Uploaded" holds neither and succeeds. Both
// failures raise the same counter in stats but differ in their error_stats key.
TEST(DfsStage, TilloFlowUploadJudgedThenEnabled) {
  struct Case {
    std::string answer;
    const char* stat;
    const char* error;  // error_stats key, or none
    std::string line;   // after the prefix, or empty
  } const cases[] = {
      {"Uploaded\r\nap1#", "ap_dfs_upload", nullptr, ""},
      {"Error: tftp timeout\r\nap1#", "ap_dfs_upload_fail", "Error uploading DFS trace (TILLO)",
       "Error uploading DFS trace (TILLO) - " + T + "-ap1_TLN-A1000.tgz"},
      {"tftp: timeout\r\nap1#", "ap_dfs_upload_fail", "Timeout uploading DFS trace (TILLO)",
       "Error uploading DFS trace (TILLO) (timeout) - " + T + "-ap1_TLN-A1000.tgz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    DfsFixture f("tillo", "TLN-A1000", "a1000");
    f.env.dfs_tracecmds_tillo = {"test dfs radar\n", "config\n", "end\n", "\n"};
    f.run({reply("test spectrum collect all\r\nradio0: sbc trace 1 saved\r\nradio1: sbc trace 2 saved\r\n"
                 "To upload run 'copy cores dfs.tgz ...' now\r\nap1#"),
           reply(c.answer), reply("test dfs radar\r\nradar test started on unit 1"), reply("end\r\nap1#"),
           reply("ap1#")});
    const std::string upload = "copy cores dfs.tgz tftp: 192.0.2.10///" + T + "-ap1_TLN-A1000.tgz";
    // The enabling lines follow whatever the upload's outcome. Each keeps its own "\n" and gets
    // one carriage return, where the Vorsk flow adds five, and a lone "\r" closes the sequence.
    EXPECT_EQ(f.sent(), (Lines{"test spectrum collect all\r", upload + "\r", "test dfs radar\n\r", "config\n\r",
                               "end\n\r", "\n\r", "\r"}));
    EXPECT_EQ(f.stats.get("ap_dfs_count"), 1);  // two traces, one AP
    EXPECT_EQ(f.stats.get(c.stat), 1);
    EXPECT_EQ(f.error_stats.size(), c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_EQ(f.error_stats.get(c.error), 1);
    }
    const std::string p = f.pre();
    Lines want{"INFO: " + p + "Processing DFS traces",
               "WARNING: " + p + "Found SBC trace (TILLO) - radio0: sbc trace 1 saved",
               "WARNING: " + p + "Found SBC trace (TILLO) - radio1: sbc trace 2 saved",
               "WARNING: " + p + "Uploading traces (TILLO) - " + upload,
               "DEBUG: " + p + "Upload trace result (TILLO) - " + c.answer};
    if (!c.line.empty()) want.push_back("CRITICAL: " + p + c.line);
    want.push_back("INFO: " + p + "Enabling DFS traces (TILLO)");
    EXPECT_EQ(f.lines, want);
  }
}

// A trace without an offered command counts as a failed upload although no upload was sent: the
// enabling lines come right after the collect command.
TEST(DfsStage, TilloTraceWithoutOfferedCommandStillEnables) {
  DfsFixture f("tillo", "TLN-A1000", "a1000");
  f.env.dfs_tracecmds_tillo = {"end\n"};
  f.run({reply("test spectrum collect all\r\nsbc trace saved\r\nap1#"), reply("end\r\nap1#"), reply("ap1#")});
  EXPECT_EQ(f.sent(), (Lines{"test spectrum collect all\r", "end\n\r", "\r"}));
  EXPECT_EQ(f.stats.get("ap_dfs_upload_fail"), 1);
  EXPECT_EQ(f.error_stats.get("Error uploading DFS trace (VORSK)"), 1);
  EXPECT_THAT(f.lines, Contains("CRITICAL: " + f.pre() +
                                "Error uploading DFS traces. AP ap1: \"test spectrum collect all\" offered no "
                                "upload command"));
}

// Here a command is offered but without quotes, so none can be cut out. Unlike a missing offer,
// this is not kept to the upload step: the DeviceError leaves the stage before a counter is raised
// or an enabling line sent.
TEST(DfsStage, TilloUnquotedOfferFailsTheAp) {
  DfsFixture f("tillo", "TLN-A1000", "a1000");
  f.env.dfs_tracecmds_tillo = {"end\n"};
  f.open({reply("test spectrum collect all\r\nsbc trace saved\r\nrun copy cores sbc.tgz\r\nap1#")});
  auto& ctx = f.context();
  EXPECT_THROW(kelvarro::ap_dfs(ctx), marrik::DeviceError);
  EXPECT_EQ(f.sent().size(), 1u);
  EXPECT_EQ(f.stats.size(), 0u);
}

TEST(DfsStage, EnablingCatchesOnlyFailuresOfTheSshConnection) {
  {
    SCOPED_TRACE("the SSH connection fails: logged, counted, the AP goes on");
    DfsFixture f("vorsk", "OVN-V2410I-E", "v2410");
    f.env.dfs_tracecmds_vorsk = {"config dfs on\n", "config dfs log\n"};
    // The empty listing leaves nothing to delete or upload, so enabling comes next. The send
    // breaks on the first command, which is not recorded as sent, and the second is not tried.
    f.run({reply(ram_listing({}))}, "config dfs on");
    EXPECT_EQ(f.sent(), Lines{"dir ram:\r"});
    EXPECT_EQ(f.error_stats.get("Error enabling DFS trace (VORSK)"), 1);
    EXPECT_EQ(
        f.lines.back(),
        "CRITICAL: " + f.pre() + "Error enabling DFS traces (SSH to 10.0.0.5: send failed: Socket error: Broken pipe)");
  }
  {
    SCOPED_TRACE("the session's own time-out: fails the AP");
    DfsFixture f("tillo", "TLN-A1000", "a1000");
    f.env.dfs_tracecmds_tillo = {"test dfs radar\n"};
    f.open({reply("test spectrum collect all\r\nap1#"), silence(), silence()});
    auto& ctx = f.context();
    EXPECT_THROW(kelvarro::ap_dfs(ctx), marrik::ApSessionException);
    EXPECT_EQ(f.error_stats.size(), 0u);
  }
}

// One closed session is met twice. The upload step catches it, counts it and logs it; the stage
// then goes on to enabling, where the session fails again and the exception gets out. So the
// upload counters are set although the stage throws.
TEST(DfsStage, UploadFailureOfTheSessionIsCaughtButFailsEnabling) {
  DfsFixture f("vorsk", "OVN-V2410I-E", "v2410");
  f.env.dfs_tracecmds_vorsk = {"config dfs on\n"};
  f.open(Steps{reply(ram_listing({"sbc_radar.1"}))} + echoes(kVorskUpload) + Steps{hang_up()});
  auto& ctx = f.context();
  EXPECT_THROW(kelvarro::ap_dfs(ctx), marrik::ApSessionException);
  EXPECT_EQ(f.stats.get("ap_dfs_upload_fail"), 1);
  EXPECT_EQ(f.error_stats.get("Error uploading DFS trace (VORSK)"), 1);
  EXPECT_THAT(f.lines, Contains("CRITICAL: " + f.pre() +
                                "Error uploading DFS traces. The session to the AP was closed while running command: "
                                "archive tar /create tftp://192.0.2.10///" +
                                T + "-ap1_OVN-V2410I-E.tar ram:"));
  EXPECT_THAT(f.lines, Not(Contains("INFO: " + f.pre() + "Post-upload cleanup")));
}

}  // namespace

namespace {

// The AP's deadline is the end of its work, not a failed upload: the guards let it pass.
TEST(DfsStage, DeviceDeadlinePassesTheUploadGuard) {
  DfsFixture f("vorsk", "OVN-V2410I-E", "v2410");
  f.env.dfs_tracecmds_vorsk = {"config dfs on\n"};
  f.open(Steps{reply(ram_listing({"sbc_radar.1"})), silence(), silence()});
  // The deadline is not handed to the stage, so this object has to exist before the call and
  // outlive it. The silences fall on the first redirect and the newline after it, which is inside
  // the upload step and its guard.
  marrik::DeviceDeadline deadline{std::chrono::seconds(20)};  // ends at the second silence
  auto& ctx = f.context();
  EXPECT_THROW(kelvarro::ap_dfs(ctx), marrik::DeadlinePassed);
  EXPECT_EQ(f.stats.get("ap_dfs_upload_fail"), 0);
  EXPECT_EQ(f.error_stats.size(), 0u);
}

}  // namespace

// Sent to the CLI, such a name would edit its own delete command: eight backspaces erase the eight
// characters of boot.cfg and leave apcfg.dat as the file to delete. These names are skipped and
// counted, and a.txt still goes.
TEST(DfsStage, RamFilesWithControlCharactersAreNeverDeleted) {
  DfsFixture f("vorsk", "OVN-V2410I-E", "v2410");
  // ^U erases the line a CLI has read so far; backspace the character before it.
  f.run(Steps{reply(ram_listing({"a.txt", "x\x15reload", "boot.cfg\b\b\b\b\b\b\b\bapcfg.dat"}))} +
        echoes({"del ram:/a.txt"}));
  EXPECT_EQ(f.sent(), (Lines{"dir ram:\r", "del ram:/a.txt\r\r"}));
  EXPECT_EQ(f.error_stats.get("File name with control characters skipped"), 2);
  EXPECT_THAT(f.lines, Contains("CRITICAL: " + f.pre() +
                                "Error: RAM file name with control characters skipped - x_reload"));
}
