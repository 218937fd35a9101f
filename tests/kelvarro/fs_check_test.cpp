// The flash check: both parsers and the fsck outcome table as tables; the stage over a
// scripted AP (what is sent, logged, counted and queued, recovery only when asked for
// and needed, failures that leave without a record); the byte-exact report.
#include <gtest/gtest.h>

#include <functional>

#include "ap_stage_fixture.hpp"
#include "kelvarro/ap_fs_check.hpp"
#include "kelvarro/fs_check_output.hpp"
#include "kelvarro/reports.hpp"
#include "report_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using namespace stagetest;
using kelvarro::FileSystems;
using kelvarro::FileSystemSpace;
using kelvarro::FsckFlashOutput;
using kelvarro::FsckResult;
using kelvarro::FsckRuns;
using Lines = std::vector<std::string>;

const std::string T = "2026-12-15T14-05-09.000042";

// ---- "show file systems" ----

TEST(ShowFileSystems, CountedLinesAndTheirSpace) {
  // A line counts when it has five words once the '*' marks are gone and the last is a listed kind
  // with its colon. The wanted numbers are size, free and percentage free. The percentage is
  // divided first, in floating point, and then truncated: 29 of 100 gives 0.29 * 100 = 28.999...,
  // hence 28 and not 29, and -1 of 3 gives -33.3, hence -33 where rounding down would give -34. A
  // size of 0 gives 0 instead of a division by zero.
  struct Case {
    const char* what;
    std::string reply;
    FileSystems want;
  } const cases[] = {
      {"a whole reply: header, marker, four kinds, others ignored",
       "show file systems\r\nFile Systems:\r\n\r\n     Size(b)     Free(b)      Type  Flags  Prefixes\r\n"
       "*        100          25      disk     rw   flash:\r\n"
       "           3           1       ram     rw   ram:\r\n"
       "         100          29      disk     rw   zflash:\r\n"
       "           -           -    opaque     rw   nvram:\r\n"
       "           -           -   network     rw   tftp:\r\n"
       "ap1#",
       {{"flash", {100, 25, 25}}, {"ram", {3, 1, 33}}, {"zflash", {100, 29, 28}}, {"nvram", {0, 0, 0}}}},
      {"'-' size with free space: percentage 0", "- 10 disk rw flash:", {{"flash", {0, 10, 0}}}},
      {"'-' free: zero bytes free", "32505856 - disk rw flash:", {{"flash", {32505856, 0, 0}}}},
      {"every '*' goes, wherever it stands", "*100* 50 disk* rw flash:*", {{"flash", {100, 50, 50}}}},
      {"a later line of the same name replaces the earlier",
       "100 10 disk rw flash:\n200 20 disk rw flash:",
       {{"flash", {200, 20, 10}}}},
      {"signed numbers are decimal integers; truncated toward zero", "+3 -1 disk rw flash:", {{"flash", {3, -1, -33}}}},
      {"four or six words, or the name not exactly a listed kind, do not count",
       "100 10 rw flash:\n100 10 disk rw x flash:\n100 10 disk rw flash\n100 10 disk rw Flash:\n"
       "100 10 disk rw bootflash:",
       {}},
      {"a line end of any kind",
       "1 1 d rw ram:\r2 1 d rw nvram:\n4 1 d rw flash:\r\n",
       {{"ram", {1, 1, 100}}, {"nvram", {2, 1, 50}}, {"flash", {4, 1, 25}}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kelvarro::parse_ap_show_file_systems(c.reply), c.want);
  }
}

// A lone "-" stands for zero, but "--", a fraction, letters or a number beyond 64 bits throw
// std::invalid_argument, so a reply the parser cannot read never passes for a full or an empty
// flash.
TEST(ShowFileSystems, SizeThatIsNoNumberFailsOnCountedLinesOnly) {
  for (const char* reply : {"abc 10 disk rw flash:", "100 1.5 disk rw ram:", "100 -- disk rw nvram:",
                            "99999999999999999999 1 disk rw flash:"})
    EXPECT_THROW(kelvarro::parse_ap_show_file_systems(reply), std::invalid_argument) << reply;
  // The tftp line is dropped by its name before its numbers are read, so "abc" does no harm there.
  EXPECT_TRUE(kelvarro::parse_ap_show_file_systems("abc 10 disk rw tftp:").empty());
}

// ---- "fsck flash:" ----

FsckFlashOutput fsck_out(std::function<void(FsckFlashOutput&)> fill) {
  // Starts from a default output and lets the row set just the fields it expects. As whole outputs
  // are compared, a field the row leaves alone must still have its default after parsing, so a
  // value found by mistake fails the row too.
  FsckFlashOutput o;
  fill(o);
  return o;
}

TEST(FsckFlash, ErrorsAndInformation) {
  // Each pattern is looked for on its own, so one line can yield several findings, and a later
  // number replaces an earlier one unless it does not fit. A checksum error, a sector-list error
  // or an abort sets fsck_error; fsck_busy comes on top of it for the one abort reason "Device or
  // resource busy". The orphan line has to be told from the files line, or its zeros would replace
  // the 12 files and 3 directories.
  struct Case {
    const char* what;
    std::string reply;
    FsckFlashOutput want;
  } const cases[] = {
      {"a clean run: the orphan line is not a files line",
       "fsck flash:\r\nflashfs[0]: 12 files, 3 directories\r\n"
       "flashfs[0]: 0 orphaned files, 0 orphaned directories\r\n"
       "flashfs[0]: Total bytes: 32505856\r\nflashfs[0]: Bytes used: 20000000\r\n"
       "flashfs[0]: Bytes available: 12505856\r\nflashfs[0]: flashfs fsck took 9 seconds.\r\nap1#",
       fsck_out([](auto& o) {
         o.files = 12;
         o.dirs = 3;
         o.orph_files = 0;
         o.orph_dirs = 0;
         o.bytes_total = 32505856;
         o.bytes_used = 20000000;
         o.bytes_avail = 12505856;
         o.fsck_time = 9;
       })},
      {"checksum and sector-list errors, in order",
       "flashfs[0]: sector 12, block 34: bad checksum\r\n"
       "flashfs[0]: inconsistent sector list, fileid 7, parent_fileid 1\r\n"
       "flashfs[0]: sector\t5,\tblock 6\r\n",
       fsck_out([](auto& o) {
         // Sector, block and file ids are kept as text, in the order found. The second pair comes
         // from the line with tabs, so the space between the words may be of either kind.
         o.checksum_errors = {{"12", "34"}, {"5", "6"}};
         o.inconsistent_sector_list = {{"7", "1"}};
         o.fsck_error = true;
       })},
      {"aborted as busy", "%Error fscking flash: (Device or resource busy)\r\nap1#", fsck_out([](auto& o) {
         o.fsck_err_abort = "Device or resource busy";
         o.fsck_error = true;
         o.fsck_busy = true;
       })},
      {"aborted otherwise; the reason runs to the last ')'", "x %Error fscking flash: (I/O (5)) error) tail",
       fsck_out([](auto& o) {
         // The text has three closing brackets. Stopping at the first would give "I/O (5", while
         // the wanted reason runs up to the bracket before " tail".
         o.fsck_err_abort = "I/O (5)) error";
         o.fsck_error = true;
       })},
      {"one line, several patterns; a later value replaces", "sector 1, block 2 Total bytes: 5\nTotal bytes: 6",
       fsck_out([](auto& o) {
         o.checksum_errors = {{"1", "2"}};
         o.fsck_error = true;
         o.bytes_total = 6;
       })},
      {"a number beyond 64 bits is not taken", "Total bytes: 7\nTotal bytes: 99999999999999999999",
       fsck_out([](auto& o) { o.bytes_total = 7; })},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kelvarro::parse_ap_fsck_flash(c.reply), c.want);
  }
}

// ---- the stage over a scripted AP ----

const std::string kClean =
    "fsck flash:\r\nflashfs[0]: 12 files, 3 directories\r\nflashfs[0]: flashfs fsck took 9 seconds.\r\nap1#";
const std::string kFailed = "fsck flash:\r\nflashfs[0]: sector 12, block 34: bad checksum\r\nap1#";
// This reply parses as both an error and busy, so the stage has to look at busy separately from
// failure.
const std::string kBusy = "fsck flash:\r\n%Error fscking flash: (Device or resource busy)\r\nap1#";

// The free space is passed as the word to print, not as a number, so that "-" can be scripted as
// well as "0". Flash size and the ram line stay the same.
std::string file_systems(const std::string& flash_free) {
  return "show file systems\r\nFile Systems:\r\n\r\n     Size(b)     Free(b)      Type  Flags  Prefixes\r\n"
         "*   32505856    " +
         flash_free + "    disk     rw   flash:\r\n     1048576      524288       ram     rw   ram:\r\nap1#";
}
// Without a flash line the free space is unknown, which the stage must not treat as zero.
const std::string kNoFlash = "show file systems\r\n     1048576      524288       ram     rw   ram:\r\nap1#";

// The MD5 stage finding no active image: it answers absent.
const Steps kMd5NoImage{reply("\r\nap1#"), reply("show boot | i BOOT\r\nap1#")};
// One command for each reply in kMd5NoImage; the two lists have to be changed together.
const Lines kMd5NoImageSent{"\r", "show boot | i BOOT\r"};

// The MD5 stage finding a mismatch on the image file: no listed file, two digests.
const std::string kImageDir = "flash:/ap3g3-k9w8-mx.17.9.4/";
// The replies follow the order in which the stage asks: a bare return, the boot path, the
// directory listing, which names no file, and two verify commands. The digests 0123 and 4567 are
// made up; they become a mismatch only against the value a test puts in the MD5 database.
const Steps kMd5Mismatch{reply("\r\nap1#"),
                         reply("show boot | i BOOT\r\nBOOT path-list:      " + kImageDir + "ap3g3-k9w8-mx\r\nap1#"),
                         reply("dir " + kImageDir + " | i \\.bin|\\.img\r\nap1#"),
                         reply("verify /md5 (" + kImageDir + "ap3g3-k9w8-mx) = 0123\r\nap1#"),
                         reply("verify /md5 (" + kImageDir + "ap3g3-k9w8-xx) = 4567\r\nap1#")};

// Vectors have no + of their own; this one lets a table row be put together from shared pieces.
// The left side must be written as Steps{...}, since a bare braced list cannot be an operand. It
// is taken by value so that the shared constants stay unchanged.
Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Steps fsck_replies(const std::vector<std::string>& runs) {
  Steps out;
  for (const auto& r : runs) out.push_back(reply(r));
  return out;
}

// Pauses are recorded, not slept, by the fixture's contexts.
std::vector<std::chrono::seconds> pauses;
// Writes to the list shared by all tests here, which is why a fixture empties it when it is built.
void record_pause(std::chrono::seconds s) { pauses.push_back(s); }

// An AP with the stage's replies scripted and its pauses recorded. Tests build it as a local
// variable, one for each table row, so counters, log lines and queued records start afresh. Open
// the script first, run the stage, then read the results.
struct FsFixture : StageFixture {
  FsFixture() : StageFixture("vorsk") {
    pauses.clear();
    // With the real pause in place, a row with four failing runs would take eight seconds.
    fsck_pause = record_pause;
    // 17.1875 is 17 and 3/16, which a double holds exactly, so it can be compared with == and
    // printed without rounding digits.
    ap->uptime_days = 17.1875;
    ap->vorsk_version = "17.9.4.27";
  }

  void run(Steps replies) {
    open(std::move(replies));
    auto& ctx = context();
    kelvarro::ap_check_fs(ctx);
  }
  // The records queued, taken off the queue.
  std::vector<FsckResult> queued() {
    // Closing comes first so that the loop below can end: once the queue is closed and drained,
    // get() returns an empty result. Call this after the stage has run, as nothing more is
    // expected on the queue afterwards.
    q_ap_fs_out.close();
    std::vector<FsckResult> out;
    while (auto r = q_ap_fs_out.get()) out.push_back(*r);
    return out;
  }
  // The log lines, each without the AP's device columns.
  Lines logged() const {
    Lines out;
    // Each line is copied because erase changes it. Only the device columns are cut out, so the
    // level in front of them stays and is compared too; a line without the columns is kept as it
    // is.
    for (std::string l : lines) {
      const auto at = l.find(pre());
      out.push_back(at == std::string::npos ? l : l.erase(at, pre().size()));
    }
    return out;
  }
};

// A missing value is shown as "None", so that "never looked at" differs from 0 or False in the
// tables.
std::string show(const std::optional<long long>& n) { return n ? std::to_string(*n) : "None"; }
std::string show(const std::optional<bool>& b) { return b ? base::show(*b) : "None"; }
// The check's findings in one line, so tables can say what they expect.
std::string findings(const FsckResult& r) {
  // The attempts are turned into an optional long long by hand, so that the number overload of
  // show() is chosen and not the one for flags. The flash issue has no missing state and goes
  // straight to base::show.
  return "free=" + show(r.fs_free_bytes) + " zero=" + show(r.fs_zero_size) + " fail=" + show(r.fsck_fail) +
         " attempts=" + show(r.fsck_attempts ? std::optional<long long>(*r.fsck_attempts) : std::nullopt) +
         " recovered=" + show(r.fsck_recovered) + " busy=" + show(r.fsck_busy) + " md5=" + show(r.md5_fail) +
         " issue=" + base::show(r.flash_issue) + " rcv=" + show(r.rcv_trigger);
}

TEST(FsckRunsTable, OutcomeByTheSequenceOfRuns) {
  // The attempts are the number of failed runs, the first included: failed, failed, clean sends
  // three commands and gives attempts 2, recovered true and two pauses. Busy ends the checks only
  // on the first run, where it counts as an attempt but not as a failure; on a later run it is one
  // more failure. After four failed runs no fifth is sent.
  struct Case {
    const char* what;
    std::vector<std::string> runs;  // the replies the AP has ready; not all need be asked for
    // Several rows have a reply left over, such as kFailed behind the clean one, so a run too many
    // would show here as an extra command.
    std::size_t sent;
    // In the order failed, attempts, recovered, busy.
    FsckRuns want;
    std::size_t pauses;
    Lines logged;
    // "FSCK errors" is counted once for an AP, however many of its runs fail.
    std::vector<std::string> counted;  // error_stats keys, each once
  } const cases[] = {
      {"clean", {kClean, kFailed}, 1, {false, 0, false, false}, 0, {}, {}},
      {"failed as busy",
       {kBusy, kClean},
       1,
       {false, 1, false, true},
       0,
       {"CRITICAL: Fsck error.", "CRITICAL: Flash busy - stop checks."},
       {"FSCK errors", "Flash busy"}},
      {"failed, clean",
       {kFailed, kClean},
       2,
       {true, 1, true, false},
       1,
       {"CRITICAL: Fsck error.", "WARNING: Fsck recovered in 1 attempt(s)"},
       {"FSCK errors", "Recovered FSCK errors"}},
      {"failed twice, clean",
       {kFailed, kFailed, kClean},
       3,
       {true, 2, true, false},
       2,
       {"CRITICAL: Fsck error.", "CRITICAL: Fsck still failed after 1 recover attempt(s).",
        "WARNING: Fsck recovered in 2 attempt(s)"},
       {"FSCK errors", "Recovered FSCK errors"}},
      {"failed three times, clean",
       {kFailed, kFailed, kFailed, kClean},
       4,
       {true, 3, true, false},
       3,
       {"CRITICAL: Fsck error.", "CRITICAL: Fsck still failed after 1 recover attempt(s).",
        "CRITICAL: Fsck still failed after 2 recover attempt(s).", "WARNING: Fsck recovered in 3 attempt(s)"},
       {"FSCK errors", "Recovered FSCK errors"}},
      {"four failed runs: no fifth",
       {kFailed, kFailed, kFailed, kFailed, kClean},
       4,
       {true, 4, false, false},
       4,  // the last failing run is paused after too
       {"CRITICAL: Fsck error.", "CRITICAL: Fsck still failed after 1 recover attempt(s).",
        "CRITICAL: Fsck still failed after 2 recover attempt(s).",
        "CRITICAL: Fsck still failed after 3 recover attempt(s).",
        "CRITICAL: Fsck errors not recovered after 4 attempts."},
       {"FSCK errors", "Non recovered FSCK errors"}},
      {"busy on a later failure is a failure",
       {kFailed, kBusy, kClean},
       3,
       {true, 2, true, false},
       2,
       {"CRITICAL: Fsck error.", "CRITICAL: Fsck still failed after 1 recover attempt(s).",
        "WARNING: Fsck recovered in 2 attempt(s)"},
       {"FSCK errors", "Recovered FSCK errors"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FsFixture f;
    f.open(fsck_replies(c.runs));
    auto& ctx = f.context();
    const FsckRuns got = kelvarro::ap_run_fsck(ctx);
    EXPECT_EQ(f.sent(), Lines(c.sent, "fsck flash:\r"));
    EXPECT_EQ(std::tie(got.fsck_fail, got.fsck_attempts, got.fsck_recovered, got.fsck_busy),
              std::tie(c.want.fsck_fail, c.want.fsck_attempts, c.want.fsck_recovered, c.want.fsck_busy));
    // Checks both how many pauses there were and that each was two seconds long.
    EXPECT_EQ(pauses, std::vector<std::chrono::seconds>(c.pauses, std::chrono::seconds(2)));
    EXPECT_EQ(f.logged(), c.logged);
    // Together with the loop below this rules out any key the row does not name.
    EXPECT_EQ(f.error_stats.size(), c.counted.size());
    for (const auto& key : c.counted) EXPECT_EQ(f.error_stats.get(key), 1) << key;
  }
}

TEST(FsCheckStage, FindingsSentAndRecovery) {
  // An issue is zero free bytes, a failed fsck even if a later run was clean, or an MD5 mismatch.
  // Busy on the first run and a missing flash line are none. Recovery needs both an issue and the
  // setting: the clean and the busy row ask for it and still show rcv=None. Zero free bytes skip
  // fsck and MD5, so those findings stay None and not False.
  struct Case {
    const char* what;
    bool recover;
    Steps replies;
    Lines sent;
    std::string findings;
    Lines logged;
  } const cases[] = {
      {"clean flash, no active image found: no issue",
       true,
       Steps{reply(file_systems("524288")), reply(kClean)} + kMd5NoImage,
       Lines{"show file systems\r", "fsck flash:\r"} + kMd5NoImageSent,
       "free=524288 zero=False fail=False attempts=0 recovered=False busy=False md5=None issue=False rcv=None",
       {"DEBUG: Executing extra flash checks as the flash is accessible.",
        "WARNING: MD5 check - Failure determining active VORSK image: show boot | i BOOT\r\nap1#"}},
      {"zero free bytes: no fsck, no MD5 stage, an issue; not recovered when not asked",
       false,
       {reply(file_systems("-"))},
       {"show file systems\r"},
       "free=0 zero=True fail=None attempts=None recovered=None busy=None md5=None issue=True rcv=None",
       {"CRITICAL: Flash inaccessible, reboot this AP to recover it."}},
      {"zero free bytes, recovery asked for",
       true,
       {reply(file_systems("0")), reply("test capwap image capwap\r\nap1#")},
       {"show file systems\r", "test capwap image capwap\r"},
       "free=0 zero=True fail=None attempts=None recovered=None busy=None md5=None issue=True rcv=True",
       {"CRITICAL: Flash inaccessible, reboot this AP to recover it.",
        "INFO: Initiating AP image download (fsck recover)."}},
      {"no flash line: the checks still run",
       false,
       Steps{reply(kNoFlash), reply(kClean)} + kMd5NoImage,
       Lines{"show file systems\r", "fsck flash:\r"} + kMd5NoImageSent,
       "free=None zero=None fail=False attempts=0 recovered=False busy=False md5=None issue=False rcv=None",
       {"DEBUG: Executing extra flash checks as the flash is accessible.",
        "WARNING: MD5 check - Failure determining active VORSK image: show boot | i BOOT\r\nap1#"}},
      {"busy on the first failure: no issue, nothing recovered, the MD5 stage still runs",
       true,
       Steps{reply(file_systems("524288")), reply(kBusy)} + kMd5NoImage,
       Lines{"show file systems\r", "fsck flash:\r"} + kMd5NoImageSent,
       "free=524288 zero=False fail=False attempts=1 recovered=False busy=True md5=None issue=False rcv=None",
       {"DEBUG: Executing extra flash checks as the flash is accessible.", "CRITICAL: Fsck error.",
        "CRITICAL: Flash busy - stop checks.",
        "WARNING: MD5 check - Failure determining active VORSK image: show boot | i BOOT\r\nap1#"}},
      {"recovered fsck errors are still an issue",
       true,
       Steps{reply(file_systems("524288")), reply(kFailed), reply(kClean)} + kMd5NoImage +
           Steps{reply("test capwap image capwap\r\nap1#")},
       Lines{"show file systems\r", "fsck flash:\r", "fsck flash:\r"} + kMd5NoImageSent +
           Lines{"test capwap image capwap\r"},
       "free=524288 zero=False fail=True attempts=1 recovered=True busy=False md5=None issue=True rcv=True",
       {"DEBUG: Executing extra flash checks as the flash is accessible.", "CRITICAL: Fsck error.",
        "WARNING: Fsck recovered in 1 attempt(s)",
        "WARNING: MD5 check - Failure determining active VORSK image: show boot | i BOOT\r\nap1#",
        "INFO: Initiating AP image download (fsck recover)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FsFixture f;
    // Has to be set before run(), which carries out the whole stage.
    f.settings.ap_fs_recover = c.recover;
    f.run(c.replies);
    EXPECT_EQ(f.sent(), c.sent);
    EXPECT_EQ(f.logged(), c.logged);
    const auto records = f.queued();
    // An assertion that stops the test, because records[0] is read next and would be out of range
    // on an empty list.
    ASSERT_EQ(records.size(), 1u);
    const FsckResult& r = records[0];
    EXPECT_EQ(findings(r), c.findings);
    // The AP's own columns, whatever was found.
    EXPECT_EQ(std::tie(r.ap_name, r.ap_type, r.ap_uptime, r.ap_vorsk_ver),
              std::make_tuple(std::string("ap1"), std::string("OVN-V2410I-E"), std::optional<double>(17.1875),
                              base::Text("17.9.4.27")));
    // The condition asks whether the trigger has a value, not what the value is. That is enough
    // here, as the table expects either None or True.
    EXPECT_EQ(f.error_stats.get("AP FSCK recover"), r.rcv_trigger ? 1 : 0);
  }
}

TEST(FsCheckStage, OnlyTheMd5StageFindsMismatchAndRecoveryIsTriggered) {
  FsFixture f;
  f.settings.ap_fs_recover = true;
  // The stored digest 89ab differs from both scripted ones, and this is what makes the mismatch.
  f.md5_db.md5_data.set("None_" + kImageDir + "ap3g3-k9w8-mx", "89ab");
  f.run(Steps{reply(file_systems("524288")), reply(kClean)} + kMd5Mismatch +
        Steps{reply("test capwap image capwap\r\nap1#")});
  EXPECT_EQ(f.sent().back(), "test capwap image capwap\r");
  const auto records = f.queued();
  ASSERT_EQ(records.size(), 1u);
  // The fsck was clean with 0 attempts, so issue=True can come from the MD5 result alone.
  EXPECT_EQ(findings(records[0]),
            "free=524288 zero=False fail=False attempts=0 recovered=False busy=False md5=True issue=True rcv=True");
  EXPECT_EQ(f.error_stats.get("AP MD5 checksum mismatch"), 1);
  EXPECT_EQ(f.error_stats.get("AP FSCK recover"), 1);
  EXPECT_EQ(f.logged().back(), "INFO: Initiating AP image download (fsck recover).");
}

TEST(FsCheckStage, FourFailingRunsWithoutRecovery) {
  FsFixture f;
  f.run(Steps{reply(file_systems("524288"))} + fsck_replies({kFailed, kFailed, kFailed, kFailed}) + kMd5NoImage);
  // One listing, four fsck runs and the two MD5 commands: fsck errors that stay do not keep the
  // MD5 stage from running.
  EXPECT_EQ(f.sent(), Lines{"show file systems\r"} + Lines(4, "fsck flash:\r") + kMd5NoImageSent);
  EXPECT_EQ(pauses.size(), 4u);
  const auto records = f.queued();
  ASSERT_EQ(records.size(), 1u);
  // The issue is reported although nothing is triggered, since this test does not turn recovery
  // on.
  EXPECT_EQ(findings(records[0]),
            "free=524288 zero=False fail=True attempts=4 recovered=False busy=False md5=None issue=True rcv=None");
  EXPECT_EQ(f.error_stats.get("Non recovered FSCK errors"), 1);
  EXPECT_EQ(f.error_stats.get("AP FSCK recover"), 0);
}

TEST(FsCheckStage, FailuresLeaveWithoutRecord) {
  // The number sent includes the command during which the session closed, so it tells how far the
  // stage got: 2 is the fsck or the re-download, 3 the first command of the MD5 stage. The last
  // row also shows that the record is queued after the recovery command, for its failure leaves no
  // record either.
  struct Case {
    const char* what;
    Steps replies;
    std::size_t sent;
  } const cases[] = {
      {"a free-space word that is no number",
       {reply("show file systems\r\n  32505856  lots  disk  rw  flash:\r\nap1#")},
       1},
      {"the session closes during fsck", {reply(file_systems("524288")), hang_up()}, 2},
      {"the session closes in the MD5 stage", {reply(file_systems("524288")), reply(kClean), hang_up()}, 3},
      {"the re-download fails: not counted", {reply(file_systems("0")), hang_up()}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FsFixture f;
    // Without this the last row would never get to the re-download that is meant to fail.
    f.settings.ap_fs_recover = true;
    f.open(c.replies);
    // Taken outside the check below, so that an error while setting up is not mistaken for the
    // expected one.
    auto& ctx = f.context();
    EXPECT_ANY_THROW(kelvarro::ap_check_fs(ctx));
    EXPECT_EQ(f.sent().size(), c.sent);
    EXPECT_TRUE(f.queued().empty());
    // The recovery is counted after its command has gone through, not when it is started.
    EXPECT_EQ(f.error_stats.get("AP FSCK recover"), 0);
  }
}

// ---- the report ----

TEST(FsReport, HeaderAndRowsByteExact) {
  reporttest::ReportFolder r(T);
  // The call creates the file with its header and returns the function that appends one row for
  // each result.
  auto write = kelvarro::ap_check_fs_out(r.env, r.errors, r.log);
  const auto path = r.path("_ap_fs.csv");
  const std::string header =
      "ap_name,ap_type,ap_uptime,ap_vorsk_ver,fs_free_bytes,flash_issue,fs_zero_size,fsck_fail,fsck_busy,"
      "fsck_recovered,fsck_attempts,md5_fail,rcv_trigger\r\n";
  EXPECT_EQ(testsupport::read_file(path), header);  // at once, before any row

  // The values go out in the order of the header, not in the order they are set here.
  FsckResult all;  // every column filled
  all.ap_name = "ap1";
  all.ap_type = "OVN-V2410I-E";
  all.ap_uptime = 17.1875;
  all.ap_vorsk_ver = "17.9.4.27";
  all.fs_free_bytes = 524288;
  all.flash_issue = true;
  all.fs_zero_size = false;
  all.fsck_fail = true;
  all.fsck_busy = false;
  all.fsck_recovered = false;
  all.fsck_attempts = 4;
  all.md5_fail = false;
  all.rcv_trigger = true;
  write(all);

  FsckResult zero;  // flash inaccessible: the fsck and MD5 columns stay empty; uptime never read
  // The comma and the quotes force the field into quotes, with each inner quote doubled.
  zero.ap_name = "bldg \"2\", ap";
  zero.ap_type = "OVN-V2410I-E";
  // Zero is a known value and is printed as 0, unlike the empty field of the next row, where no
  // free space was found. The missing uptime is printed as 0 too, not left empty.
  zero.fs_free_bytes = 0;
  zero.fs_zero_size = true;
  zero.flash_issue = true;
  write(zero);

  FsckResult whole;  // a whole uptime keeps ".0"; no flash line
  whole.ap_name = "ap3";
  whole.ap_type = "OVN-V2410I-E";
  whole.ap_uptime = 2.0;
  whole.fsck_fail = false;
  // Busy and recovered differ here, so swapping these two neighbouring columns would be noticed;
  // in the first row both are False.
  whole.fsck_busy = true;
  whole.fsck_recovered = false;
  whole.fsck_attempts = 1;
  write(whole);

  // The flash issue was not set in the third row and still prints False, while the unset zero-size
  // column beside it stays empty.
  EXPECT_EQ(testsupport::read_file(path),
            header + "ap1,OVN-V2410I-E,17.1875,17.9.4.27,524288,True,False,True,False,False,4,False,True\r\n" +
                "\"bldg \"\"2\"\", ap\",OVN-V2410I-E,0,,0,True,True,,,,,,\r\n" +
                "ap3,OVN-V2410I-E,2.0,,,False,,False,True,False,1,,\r\n");
  EXPECT_EQ(r.errors.size(), 0u);
}

}  // namespace
