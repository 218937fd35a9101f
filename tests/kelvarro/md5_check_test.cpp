// The MD5 stage: the reply rules as tables (boot path, companion name, image listing,
// verify answer, file id), the judgement of a digest against the database, the stage
// over a scripted AP (commands in order, rows queued, answer, counters, log lines),
// and the report writer with its tally.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ap_stage_fixture.hpp"
#include "kelvarro/ap_md5.hpp"
#include "kelvarro/md5_output.hpp"
#include "kelvarro/reports.hpp"
#include "report_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using namespace stagetest;
using namespace kelvarro;

// Digest these tests use for a zero-byte file. Check_md5 looks for it only once a digest has
// failed to match, so a database that expects this very value still gets a good verdict.
const std::string kZero = "d41d8cd98f00b204e9800998ecf8427e";

TEST(Md5Output, BootImage) {
  struct Case {
    std::string reply;
    // Folder and file name. The folder keeps its trailing "/", so a file name can be appended to
    // it directly.
    std::optional<std::pair<std::string, std::string>> image;
  };
  const Case cases[] = {
      {"show boot | i BOOT\r\nBOOT path-list:      flash:/ovn2400-k9w8-mx.179.4/ovn2400-k9w8-mx.179.4\r\nap1#",
       {{"flash:/ovn2400-k9w8-mx.179.4/", "ovn2400-k9w8-mx.179.4"}}},
      // The folder runs to the last "/" before the name.
      {"BOOT path-list:\tflash:/a/b/img.bin\r\n", {{"flash:/a/b/", "img.bin"}}},
      {"BOOT path-list: flash:/img.bin\r\n", std::nullopt},  // no folder
      {"BOOT variable is not set\r\nap1#", std::nullopt},
      {"BOOT path-list:flash:/a/img\r\n", std::nullopt},  // the blank is required
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto image = parse_boot_image(c.reply);
    // Fatal on purpose: the comparison below dereferences c.image, which holds nothing for the
    // replies that must not parse. A failure here also ends the remaining cases.
    ASSERT_EQ(image.has_value(), c.image.has_value());
    if (image) {
      EXPECT_EQ(std::make_pair(image->dir, image->file), *c.image);
    }
  }
  // Each "mx" in the name becomes "xx", not just the first, as "mxmx.img" shows. A name without
  // "mx" comes back unchanged, which makes an image its own companion.
  EXPECT_EQ(companion_image("ovn2400-k9w8-mx.179"), "ovn2400-k9w8-xx.179");
  EXPECT_EQ(companion_image("mxmx.img"), "xxxx.img");
  EXPECT_EQ(companion_image("ovn2400-k9w8.179"), "ovn2400-k9w8.179");
}

TEST(Md5Output, ListingDropsFirstAndLastLine) {
  // Lines are dropped by position, not by content: the first is the echoed command, the last the
  // prompt. Of the five lines here, three remain, and the blank one counts as an entry.
  const auto files = parse_image_listing(
      "dir flash:/i/ | i \\.bin|\\.img\r\n"
      "   21  -rwx   1024  Dec 15 2026 10:01:02 +00:00  radio_fw.bin\r\n"
      "   \r\n"
      "   22  -rwx   2048  Dec 15 2026 10:01:02 +00:00  pwr table.img\r\n"
      "ap1#");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "radio_fw.bin");
  // A line with no words still yields an entry, without a name but with its raw text, so that the
  // stage can log what it could not read.
  EXPECT_EQ(files[1].name, std::nullopt);
  EXPECT_EQ(files[1].line, "   ");
  EXPECT_EQ(files[2].name, "table.img");  // the last word only
  EXPECT_TRUE(parse_image_listing("dir x\r\nap1#").empty());
  // A lone line is first and last at once, so a truncated reply must give an empty list too.
  EXPECT_TRUE(parse_image_listing("ap1#").empty());
}

TEST(Md5Output, VerifyAnswer) {
  struct Case {
    std::string reply;
    // Null means the reading failed, and then the reason is filled in. A reading that succeeds has
    // an empty reason.
    base::Text digest;
    std::string printed, reason;
  };
  // The reason runs from the first "(" after the path to the last ")", so "(bad (block) 7)" keeps
  // its inner pair. Replies that fit neither the answer nor the error form fall back to "unknown
  // reason".
  const Case cases[] = {
      {"Computing MD5 of flash:/i/a.bin ... done\r\nverify /md5 (flash:/i/a.bin) = 0123abcd\r\nap1#", "0123abcd",
       "flash:/i/a.bin", ""},
      {"%Error computing MD5 hash flash:/i/a.bin (No such file or directory)\r\nap1#", std::nullopt, "",
       "No such file or directory"},
      {"%Error computing MD5 hash flash:/i/a.bin (bad (block) 7)\r\n", std::nullopt, "", "bad (block) 7"},
      {"Computing MD5 of flash:/i/a.bin ........ aborted\r\nap1#", std::nullopt, "", "unknown reason"},
      {"verify /md5 (flash:/a.bin) = 0123\r\n", std::nullopt, "", "unknown reason"},  // no folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const Md5Reading r = parse_verify_md5(c.reply);
    EXPECT_EQ(r.digest, c.digest);
    // The path is the one the AP printed in its answer, not the one that was asked for, and it
    // stays empty when the reading failed.
    EXPECT_EQ(r.printed_file, c.printed);
    EXPECT_EQ(r.reason, c.reason);
  }
  EXPECT_EQ(md5_file_id("V2400", "flash:/i/a.bin"), "V2400_flash:/i/a.bin");
  // A missing family becomes the literal text "None", so APs of unknown family share the same ids
  // for the same path.
  EXPECT_EQ(md5_file_id(std::nullopt, "flash:/i/a.bin"), "None_flash:/i/a.bin");
}

TEST(CheckMd5, DigestAgainstTheDatabase) {
  struct Case {
    const char* what;
    // Two levels of absence: outer empty leaves the id out of the database, inner empty stores a
    // null for it. Both, like an empty string, mean that there is nothing to compare with.
    std::optional<base::Text> expected;  // outer absent: no entry
    std::string digest;
    // Unset means not judged, which differs from false. Both stay unset together when the database
    // expects nothing.
    std::optional<bool> good, zero;
    long mismatches, zeros;
  };
  // The comparison is exact, case included: "AA" against "aa" is a mismatch. A zero-byte file
  // raises both counters, because the zero check refines a mismatch and does not replace it.
  const Case cases[] = {
      {"no entry", std::nullopt, "aa", std::nullopt, std::nullopt, 0, 0},
      {"entry null", base::Text(), "aa", std::nullopt, std::nullopt, 0, 0},
      {"entry empty", base::Text(""), "aa", std::nullopt, std::nullopt, 0, 0},
      {"equal", base::Text("aa"), "aa", true, false, 0, 0},
      {"equal, the empty digest expected", base::Text(kZero), kZero, true, false, 0, 0},
      {"differs", base::Text("aa"), "AA", false, false, 1, 0},
      {"differs, empty file", base::Text("aa"), kZero, false, true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case, so that counters and captured lines start empty.
    StageFixture f("vorsk");
    f.ap->ap_family = "V2400";
    // The key has to equal what md5_file_id builds from the family set above and the path passed
    // below. With any difference the case would quietly test "no entry" instead.
    if (c.expected) f.md5_db.md5_data.set("V2400_flash:/i/a.bin", *c.expected);
    auto& ctx = f.context();
    const Md5Verdict v = check_md5(ctx, "flash:/i/a.bin", c.digest);
    EXPECT_EQ(v.is_good, c.good);
    EXPECT_EQ(v.is_zero_bytes, c.zero);
    EXPECT_EQ(f.error_stats.get("AP MD5 checksum mismatch"), c.mismatches);
    EXPECT_EQ(f.error_stats.get("AP MD5 zero bytes"), c.zeros);
    std::vector<std::string> want;
    // The literal 'aa' in the expected text holds because both mismatch cases expect "aa". A new
    // mismatch case with another expected digest needs this line changed.
    if (c.mismatches)
      want.push_back("WARNING: " + f.pre() + "MD5 mismatch detected on file 'flash:/i/a.bin': Got '" + c.digest +
                     "', Expected 'aa'");
    if (c.zeros) want.push_back("DEBUG: " + f.pre() + "Detected zero bytes file 'flash:/i/a.bin'");
    EXPECT_EQ(f.lines, want);
  }
}

// Builds a successful answer as parse_verify_md5 reads it. The file needs a folder in its path, or
// the answer parses as a failure.
std::string verified(const std::string& file, const std::string& digest) {
  return "Computing MD5 of " + file + " ........ done\r\nverify /md5 (" + file + ") = " + digest + "\r\nap1#";
}

std::vector<Md5Row> queued(StageFixture& f) {
  std::vector<Md5Row> rows;
  // The queue is closed before it is drained, so that get() can report the end after the last row.
  // Call this once, after the stage has returned.
  f.q_ap_out.close();
  while (auto row = f.q_ap_out.get()) rows.push_back(*row);
  return rows;
}

TEST(ApMd5Stage, VerifiesListingImageAndCompanionInOrder) {
  StageFixture f("vorsk");
  f.ap->ap_family = "V2400";
  f.ap->uptime_days = 3.5;
  const std::string dir = "flash:/ovn-mx.17/";
  f.md5_db.md5_data.set("V2400_" + dir + "radio_fw.bin", "aa");
  f.md5_db.md5_data.set("V2400_" + dir + "ovn-mx.17", "bb");
  f.md5_db.md5_data.set("V2400_" + dir + "ovn-xx.17", "cc");
  // One scripted reply for each command, in the order they are sent; the first answers the bare
  // carriage return. The blank line in the listing uses up no reply, since no command is sent for
  // it.
  f.open({reply("\r\nap1#"),
          reply("show boot | i BOOT\r\nBOOT path-list:      " + dir + "ovn-mx.17\r\nap1#"),
          reply("dir " + dir + " | i \\.bin|\\.img\r\n   21  -rwx  1024  Dec 15 2026  radio_fw.bin\r\n\r\n"
                "   22  -rwx  2048  Dec 15 2026  pwr_table.img\r\nap1#"),
          reply(verified(dir + "radio_fw.bin", "aa")),
          reply("%Error computing MD5 hash " + dir + "pwr_table.img (I/O error)\r\nap1#"),
          reply(verified(dir + "ovn-mx.17", "b2")),
          reply(verified(dir + "ovn-xx.17", "cc"))});
  auto& ctx = f.context();
  // True even though one reading fails and one digest mismatches. The next test gets false from an
  // empty listing, although both of its readings succeed.
  EXPECT_EQ(ap_md5_getinfo(ctx), std::optional<bool>(true));

  EXPECT_EQ(f.sent(), (std::vector<std::string>{
                          "\r",
                          "show boot | i BOOT\r",
                          "dir " + dir + " | i \\.bin|\\.img\r",
                          "verify /md5 " + dir + "radio_fw.bin\r",
                          "verify /md5 " + dir + "pwr_table.img\r",
                          "verify /md5 " + dir + "ovn-mx.17\r",
                          "verify /md5 " + dir + "ovn-xx.17\r",
                      }));
  const auto rows = queued(f);
  // Fatal because the loop below indexes four rows. The blank listing line queues none.
  ASSERT_EQ(rows.size(), 4u);
  const std::string id = "V2400_" + dir;
  struct Want {
    std::string file;
    base::Text digest;
    std::optional<bool> good, zero;
    base::Text error;
  };
  // A failed reading is still queued, with the error text in place of digest and verdict. The
  // image is judged bad because "b2" was read where the database expects "bb".
  const Want want[] = {{"radio_fw.bin", "aa", true, false, std::nullopt},
                       {"pwr_table.img", std::nullopt, std::nullopt, std::nullopt, "I/O error"},
                       {"ovn-mx.17", "b2", false, false, std::nullopt},
                       {"ovn-xx.17", "cc", true, false, std::nullopt}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].ap_name, "ap1");
    EXPECT_EQ(rows[i].ap_type, "OVN-V2410I-E");
    EXPECT_EQ(rows[i].ap_uptime, 3.5);
    EXPECT_EQ(rows[i].filename, id + want[i].file);
    EXPECT_EQ(rows[i].md5_hash, want[i].digest);
    EXPECT_EQ(rows[i].is_good, want[i].good);
    EXPECT_EQ(rows[i].is_zero_bytes, want[i].zero);
    EXPECT_EQ(rows[i].md5_error, want[i].error);
  }
  // Only the image counts; the I/O error on pwr_table.img is not a mismatch.
  EXPECT_EQ(f.error_stats.get("AP MD5 checksum mismatch"), 1);
  const std::string p = f.pre();
  // The fourth line comes from the blank listing entry: its raw text is empty, so the message ends
  // after the colon.
  EXPECT_EQ(f.lines, (std::vector<std::string>{
                         "DEBUG: " + p + "MD5 check - Current AP image dir: " + dir,
                         "DEBUG: " + p + "MD5 check - Checking file: " + dir + "radio_fw.bin",
                         "DEBUG: " + p + "MD5 check - MD5 check result: " + dir + "radio_fw.bin - aa",
                         "DEBUG: " + p + "MD5 check - Failure getting radio_fw/pwr_table info from: ",
                         "DEBUG: " + p + "MD5 check - Checking file: " + dir + "pwr_table.img",
                         "INFO: " + p + "MD5 check - Failed checking file: " + dir + "pwr_table.img - I/O error",
                         "DEBUG: " + p + "MD5 check - Checking file: " + dir + "ovn-mx.17",
                         "DEBUG: " + p + "MD5 check - MD5 check result: " + dir + "ovn-mx.17 - b2",
                         "WARNING: " + p + "MD5 mismatch detected on file '" + dir + "ovn-mx.17': Got 'b2', Expected 'bb'",
                         "DEBUG: " + p + "MD5 check - Checking file: " + dir + "ovn-xx.17",
                         "DEBUG: " + p + "MD5 check - MD5 check result: " + dir + "ovn-xx.17 - cc",
                     }));
}

TEST(ApMd5Stage, ShortListingUnknownFamilyNothingExpected) {
  // An image name without "mx" is its own companion: verified and queued twice.
  StageFixture f("vorsk");
  // The listing holds only the echo and the prompt, so no file comes from it. The database is
  // empty and no family is set, which leads to the "None" ids below.
  f.open({reply("ap1#"), reply("BOOT path-list: flash:/img/ovn.17\r\nap1#"), reply("dir flash:/img/\r\nap1#"),
          reply(verified("flash:/img/ovn.17", kZero)), reply(verified("flash:/img/ovn.17", kZero))});
  auto& ctx = f.context();
  EXPECT_EQ(ap_md5_getinfo(ctx), std::optional<bool>(false));
  const auto rows = queued(f);
  ASSERT_EQ(rows.size(), 2u);
  for (const Md5Row& row : rows) {
    EXPECT_EQ(row.filename, "None_flash:/img/ovn.17");
    EXPECT_EQ(row.is_good, std::nullopt);
    EXPECT_EQ(row.is_zero_bytes, std::nullopt);
    EXPECT_EQ(row.ap_uptime, std::nullopt);
  }
  // The digest is kZero, yet nothing is counted: without an expected value there is no mismatch,
  // and so no zero-byte check.
  EXPECT_EQ(f.error_stats.size(), 0u);
}

TEST(ApMd5Stage, NoBootImageVerifiesNothing) {
  StageFixture f("vorsk");
  const std::string boot = "show boot | i BOOT\r\nBOOT variable is not set\r\nap1#";
  f.open({reply("ap1#"), reply(boot)});
  auto& ctx = f.context();
  // No value, as distinct from false: the stage gave up before the listing, and the two commands
  // below are all it sent.
  EXPECT_EQ(ap_md5_getinfo(ctx), std::nullopt);
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"\r", "show boot | i BOOT\r"}));
  EXPECT_TRUE(queued(f).empty());
  // The counter key leaves out the AP's reply so that equal failures add up under one name; the
  // log line carries the whole reply.
  EXPECT_EQ(f.error_stats.get("MD5 check - Failure determining active VORSK image"), 1);
  EXPECT_EQ(f.lines, (std::vector<std::string>{"WARNING: " + f.pre() +
                                               "MD5 check - Failure determining active VORSK image: " + boot}));
}

TEST(ApMd5Stage, NamesWithControlCharactersAreNeverVerified) {
  // A listed file with a backspace run is skipped; the image and its companion still go.
  StageFixture f("vorsk");
  // The name would become part of a command line sent to the AP, backspaces included. The expected
  // commands below go from the listing straight to the image.
  f.open({reply("ap1#"), reply("BOOT path-list: flash:/img/ovn.17\r\nap1#"),
          reply("dir flash:/img/\r\n   21  -rwx  1024  Dec 15 2026  radio_fw.bin\b\b\b\b\b\b\b\b\b\b\b\bx.bin\r\n"
                "\r\nap1#"),
          reply(verified("flash:/img/ovn.17", "aa")), reply(verified("flash:/img/ovn.17", "aa"))});
  auto& ctx = f.context();
  ap_md5_getinfo(ctx);
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"\r", "show boot | i BOOT\r", "dir flash:/img/ | i \\.bin|\\.img\r",
                                                "verify /md5 flash:/img/ovn.17\r", "verify /md5 flash:/img/ovn.17\r"}));
  EXPECT_EQ(f.error_stats.get("File name with control characters skipped"), 1);

  // An image directory holding one: nothing is listed or verified.
  StageFixture g("vorsk");
  // The escape ends at "g", which is not a hex digit, so the folder holds the single character
  // 0x15. Every later command would contain the folder, hence the stop right after the boot reply.
  g.open({reply("ap1#"), reply("BOOT path-list: flash:/im\x15g/ovn.17\r\nap1#")});
  auto& gctx = g.context();
  EXPECT_EQ(ap_md5_getinfo(gctx), std::nullopt);
  EXPECT_EQ(g.sent(), (std::vector<std::string>{"\r", "show boot | i BOOT\r"}));
  EXPECT_EQ(g.error_stats.get("File name with control characters skipped"), 1);
}

TEST(Md5Report, RowsAndTally) {
  reporttest::ReportFolder r("2026-12-15T14-05-09");
  Md5Tally tally;
  // Creating the writer already puts the header in the file, as the read below shows. The returned
  // function then appends one row per call and counts it in the tally.
  auto write = ap_md5_out(r.env, tally, r.errors, r.log);
  const std::string path = r.path("_ap_md5.csv");
  EXPECT_EQ(testsupport::read_file(path), "ap_name,ap_type,ap_uptime,filename,md5_hash,is_good,is_zero_bytes,md5_error\r\n");
  write({"ap1", "OVN-1", 2.0, "F_flash:/i/a", "aa", true, false, std::nullopt});
  // An unset uptime is written as 0, the other unset fields as empty. A comma or quote puts the
  // field in quotes, with inner quotes doubled.
  write({"ap,2", "OVN-1", std::nullopt, "F_flash:/i/b", std::nullopt, std::nullopt, std::nullopt, "say \"no\""});
  write({"ap3", "OVN-1", 0.1, "F_flash:/i/a", "bb", std::nullopt, std::nullopt, std::nullopt});
  // The same digest as ap1 for the same file but with another verdict: the tally goes by id and
  // digest alone, so "aa" reaches 2.
  write({"ap4", "OVN-1", 1.0 / 3, "F_flash:/i/a", "aa", false, true, std::nullopt});
  write({"ap5", "OVN-1", 1.0, "F_flash:/i/b", std::nullopt, std::nullopt, std::nullopt, "x"});
  // Read while the writer still exists, so rows must reach the file without waiting for it to be
  // destroyed.
  EXPECT_EQ(testsupport::read_file(path),
            "ap_name,ap_type,ap_uptime,filename,md5_hash,is_good,is_zero_bytes,md5_error\r\n"
            "ap1,OVN-1,2.0,F_flash:/i/a,aa,True,False,\r\n"
            "\"ap,2\",OVN-1,0,F_flash:/i/b,,,,\"say \"\"no\"\"\"\r\n"
            "ap3,OVN-1,0.1,F_flash:/i/a,bb,,,\r\n"
            "ap4,OVN-1,0.3333333333333333,F_flash:/i/a,aa,False,True,\r\n"
            "ap5,OVN-1,1.0,F_flash:/i/b,,,,x\r\n");
  std::vector<std::pair<std::string, std::vector<std::pair<base::Text, long>>>> seen;
  // Copied into vectors so that the order is compared too: ids and digests stand in the order they
  // were first seen.
  for (const auto& [id, digests] : tally.counts) seen.push_back({id, {digests.begin(), digests.end()}});
  using V = std::vector<std::pair<base::Text, long>>;
  // Failed readings are counted under a null digest: ap,2 and ap5 give 2 for the second file,
  // whatever their error texts.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, V>>{{"F_flash:/i/a", V{{"aa", 2}, {"bb", 1}}},
                                                           {"F_flash:/i/b", V{{std::nullopt, 2}}}}));
  EXPECT_EQ(r.errors.size(), 0u);
}

}  // namespace
