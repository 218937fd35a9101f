// Event and core collection: the listing rules as tables (ANSI clean-up, Tillo line
// classes and file names, Vorsk flash files), then both variants over a scripted AP:
// commands in order, uploads judged by their answers, deletes only after success,
// counters and log lines.
#include "kelvarro/ap_event.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ap_stage_fixture.hpp"
#include "kelvarro/escape_ansi.hpp"
#include "marrik/session_error.hpp"

namespace {

using namespace stagetest;
using kelvarro::TilloCore;
using kelvarro::VorskFlashFile;

// On Vorsk this time stamp starts each upload's name, so it has to equal the time the stage takes
// from the fixture's context. The Tillo copy commands carry no time.
const std::string T = "2026-12-15T14-05-09.000042";

// A sequence is removed only when it is whole: introducer, parameters, intermediates and a final
// character. In "\x1b[\x1b[1mx" the first introducer is cut off by the next escape and stays,
// while the second sequence goes. The remaining "\x1b[x" would itself be a whole sequence, so the
// result is not scanned again.
TEST(EscapeAnsi, RemovesControlSequencesOnly) {
  // The literal with "\x9b" is split because a hex escape takes in all hex digits that follow:
  // written in one piece, the "31" would become part of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[1;32mcore.tgz\x1b[0m", "core.tgz"},
      {"a\xc2\x9b"
       "31mb",
       "ab"},                                      // the one-character introducer, as UTF-8
      {"a\x1b[ qb", "ab"},                         // an intermediate character before the final one
      {"\x1b[12", "\x1b[12"},                      // unfinished: stays
      {"\x1b[\x1b[1mx", "\x1b[x"},                 // an unfinished one, then a whole one
      {"\x1b]0;title\x07x", "\x1b]0;title\x07x"},  // not a CSI sequence
      {"plain [text] \xc3\xa9", "plain [text] \xc3\xa9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kelvarro::escape_ansi(in), out) << in;
}

// Class and file name are worked out separately from the same raw line, colour codes included. A
// line can therefore have a name and no class, as firmware_dump.tgz does, or a class and an empty
// name, as the last case does; neither result implies the other.
TEST(TilloCoreListing, ClassesAndFileNames) {
  struct Case {
    std::string line;
    TilloCore kind;
    std::string file;
  };
  const Case cases[] = {
      {"-rw-r--r-- 1 root 40960 Dec 15 core-radio-0.small.tgz", TilloCore::radio_core, "core-radio-0.small.tgz"},
      {"-rw-r--r-- 1 root 40960 Dec 15 core-hostapd.tgz", TilloCore::ap_core, "core-hostapd.tgz"},
      {"-rw-r--r-- 1 root 10 Dec 15 \x1b[1;32mfirmware_dump.tgz\x1b[0m", TilloCore::none, "firmware_dump.tgz"},
      {"-rw-r--r-- 1 root 10 Dec 15 \x1b[1;32mallcores.tgz\x1b[0m", TilloCore::core_dump, "allcores.tgz"},
      // The AP's name after the first character: from there to the end of the first ".tgz" after it.
      {"crash: ap1_core-x.tgz.part 2", TilloCore::ap_core, "ap1_core-x.tgz"},
      {"crash.tgz: ap1_core-x.tgz", TilloCore::ap_core, "ap1_core-x.tgz"},
      // ... but no ".tgz" after it: the last word, as for any other line.
      {"crash: ap1_core-x.bin now", TilloCore::ap_core, "now"},
      {"x.tgz ap1 core-y", TilloCore::ap_core, "core-y"},
      // The line begins with the name: the last word, the prompt itself here.
      {"ap1#", TilloCore::none, "ap1#"},
      // A last word that is only a colour code gives no file.
      {"core-radio.tgz \x1b[0m", TilloCore::radio_core, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(kelvarro::classify_tillo_core(c.line), c.kind);
    EXPECT_EQ(kelvarro::tillo_core_file_name(c.line, "ap1"), c.file);
  }
}

// Names can hold the marks of two classes, so the order of the tests matters: "event.rcore.1" is
// an event although it holds "rcore", and "rcore_sensord_crash" is a radio core.
TEST(VorskFlashFiles, FirstTestDecides) {
  const std::pair<std::string, VorskFlashFile> cases[] = {
      {"event.r0", VorskFlashFile::event},
      {"event.rcore.1", VorskFlashFile::event},
      {"rcore.0.gz", VorskFlashFile::radio_core},
      {"sensord_crash.1", VorskFlashFile::sensord_crash},
      {"rcore_sensord_crash", VorskFlashFile::radio_core},
      {"config.txt", VorskFlashFile::none},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(kelvarro::classify_vorsk_flash_file(name), kind) << name;
}

std::string dir_line(const std::string& name) {
  return "   14  -rwx   2048   Dec 15 2026 10:01:02 +00:00  " + name + "\r\n";
}
// The six replies for one file that uploads well: two questions and the result of the copy, then
// two questions and the prompt for the delete. They pair one to one with the lines of
// copy_and_delete.
Steps copied_and_deleted() {
  return {reply("Source? "), reply("Destination? "), reply("1024 bytes copied\r\nap1#"),
          reply("Delete? "), reply("Delete? "),      reply("ap1#")};
}
// The bare carriage returns answer the device's questions without typing a value, so the source
// and the target have to be complete in the copy command itself.
std::vector<std::string> copy_and_delete(const std::string& file) {
  return {"copy flash:/" + file + " tftp://192.0.2.10///" + T + "-ap1_" + file + "\r",
          "\r",
          "\r",
          "delete flash:/" + file + "\r",
          "\r",
          "\r"};
}

// The state of the AP is collected after the last file, not once per file, while event_found
// counts each file. config.txt stands between the two events to show that an uninteresting file
// neither ends the search nor gets copied.
TEST(VorskEvents, TwoEventFilesThenTheApStateOnce) {
  StageFixture f("vorsk");
  Steps script{reply("dir flash:\r\nDirectory of flash:/\r\n\r\n" + dir_line("event.r0") + dir_line("config.txt") +
                     dir_line("event.r1") + "\r\n31100928 bytes total (12345 bytes free)\r\nap1#")};
  for (int i = 0; i < 2; ++i) {
    Steps s = copied_and_deleted();
    script.insert(script.end(), s.begin(), s.end());
  }
  script.push_back(reply("ap1#"));
  script.push_back(reply("ap1#"));
  f.open(script);
  auto& ctx = f.context();
  kelvarro::ap_event(ctx);

  std::vector<std::string> want{"dir flash:\r"};
  // Each file is copied and deleted before the next copy starts, so a session lost halfway leaves
  // the later files untouched on flash.
  for (const char* file : {"event.r0", "event.r1"}) {
    auto s = copy_and_delete(file);
    want.insert(want.end(), s.begin(), s.end());
  }
  want.push_back("show tech | redirect tftp://192.0.2.10///" + T + "-ap1_show-tech.log\r");
  want.push_back("show logg | redirect tftp://192.0.2.10///" + T + "-ap1_show-logg.log\r");
  EXPECT_EQ(f.sent(), want);
  EXPECT_EQ(f.stats.get("event_found"), 2);
  const std::string p = f.pre();
  EXPECT_EQ(f.lines, (std::vector<std::string>{
                         "INFO: " + p + "Collecting event output",
                         "INFO: " + p + "Checking event/core (VORSK)",
                         "INFO: " + p + "Uploading file event.r0 to tftp server: 192.0.2.10",
                         "WARNING: " + p + "Found event (VORSK) - event.r0 - Success",
                         "INFO: " + p + "Uploading file event.r1 to tftp server: 192.0.2.10",
                         "WARNING: " + p + "Found event (VORSK) - event.r1 - Success",
                     }));
}

// The counters tell what was found, not what was uploaded: rcore_found is raised although the copy
// of rcore.0 was refused. The refusal keeps that file on flash and does not stop the next one, and
// the state of the AP is still collected at the end.
TEST(VorskEvents, FailedUploadStillCountsAndCallsForTheApState) {
  StageFixture f("vorsk");
  f.open({reply("dir flash:\r\n" + dir_line("rcore.0") + dir_line("sensord_crash.1") + "ap1#"),
          // rcore.0: refused, kept on flash
          reply("Source? "), reply("Destination? "), reply("%Error opening (Timed out)\r\nap1#"),
          // sensord_crash.1: copied and deleted
          reply("Source? "), reply("Destination? "), reply("copied\r\nap1#"), reply("Delete? "), reply("Delete? "),
          reply("ap1#"), reply("ap1#"), reply("ap1#")});
  auto& ctx = f.context();
  kelvarro::ap_event(ctx);
  const auto sent = f.sent();
  // Twelve lines are one listing, three for the refused copy, six for the second file and two for
  // the state. The second copy at index 4 follows the refused one directly, so no delete came
  // between them.
  ASSERT_EQ(sent.size(), 12u);
  EXPECT_EQ(sent[4], "copy flash:/sensord_crash.1 tftp://192.0.2.10///" + T + "-ap1_sensord_crash.1\r");
  EXPECT_EQ(sent[7], "delete flash:/sensord_crash.1\r");
  EXPECT_THAT(sent[10], ::testing::StartsWith("show tech | redirect"));
  EXPECT_EQ(f.stats.get("rcore_found"), 1);
  EXPECT_EQ(f.stats.get("sensord_crash"), 1);
  // The file name is part of the key, so failures of different files are counted apart.
  EXPECT_EQ(f.error_stats.get("Upload error (VORSK) (rcore.0)"), 1);
  EXPECT_THAT(f.lines, ::testing::Contains("WARNING: " + f.pre() + "Found radio core (VORSK) - rcore.0 - Error"));
  EXPECT_THAT(f.lines,
              ::testing::Contains("WARNING: " + f.pre() + "Found sensord crash (VORSK) - sensord_crash.1 - Success"));
}

TEST(VorskEvents, NothingOfInterestNothingSentAfterTheListing) {
  StageFixture f("vorsk");
  // Header and total lines name no file even when they hold "event.r".
  f.open({reply("dir flash:\r\nDirectory of flash:/event.r0\r\n" + dir_line("config.txt") +
                "31100928 bytes total (12345 bytes free)\r\nap1#")});
  auto& ctx = f.context();
  kelvarro::ap_event(ctx);
  // The state of the AP is collected only when a file was found, so neither "show tech" nor "show
  // logg" follows here.
  EXPECT_EQ(f.sent(), std::vector<std::string>{"dir flash:\r"});
  EXPECT_EQ(f.stats.size(), 0u);
}

// One listing holds a file of each class, and each upload meets another kind of answer. Only the
// first file is deleted: the words are matched with their case, so "Timeout 0" does not count as a
// time-out. The other two fail, stay on the AP and do not keep the stage from going on.
TEST(TilloEvents, EachClassUploadedAndJudged) {
  StageFixture f("tillo_qca", "TLN-Q3620");
  f.open({reply("show flash cores\r\n"
                "-rw-r--r-- 1 root 40960 Dec 15 core-radio-0.small.tgz\r\n"
                "crash: ap1_core-hostapd.tgz (partial)\r\n"
                "-rw-r--r-- 1 root 10 Dec 15 \x1b[1;32mallcores.tgz\x1b[0m\r\n"
                "ap1#"),
          // core-radio: "Timeout" with a capital is no time-out: deleted
          reply("Upload done. Timeout 0\r\nap1#"), reply("Delete core-radio-0.small.tgz? "), reply("ap1#"),
          // AP core: Error, also when "timeout" is there too
          reply("Error: tftp timeout\r\nap1#"),
          // core dump: time-out
          reply("tftp: timeout\r\nap1#")});
  auto& ctx = f.context();
  kelvarro::ap_event(ctx);
  // The Tillo target ends after the slashes, with neither time nor AP name added, unlike the Vorsk
  // one. Its delete asks once and needs an explicit "y", where the Vorsk questions take a bare
  // carriage return.
  EXPECT_EQ(f.sent(), (std::vector<std::string>{
                          "show flash cores\r",
                          "copy cores core-radio-0.small.tgz tftp 192.0.2.10///\r",
                          "delete cores core-radio-0.small.tgz\r",
                          "y\r",
                          "copy cores ap1_core-hostapd.tgz tftp 192.0.2.10///\r",
                          "copy cores allcores.tgz tftp 192.0.2.10///\r",
                      }));
  EXPECT_EQ(f.stats.get("rcore_found"), 1);  // the line also holds "all"
  // Two keys that are easy to mix up: apcore_found counts AP cores, ap_core_found core dumps.
  EXPECT_EQ(f.stats.get("apcore_found"), 1);
  EXPECT_EQ(f.stats.get("ap_core_found"), 1);
  EXPECT_EQ(f.error_stats.get("Error uploading event/core (TILLO)"), 1);
  EXPECT_EQ(f.error_stats.get("Timeout uploading event/core (TILLO)"), 1);
  const std::string p = f.pre();
  EXPECT_EQ(f.lines, (std::vector<std::string>{
                         "INFO: " + p + "Collecting event output",
                         "INFO: " + p + "Checking event/core (TILLO)",
                         "DEBUG: " + p +
                             "Radio event/core file: -rw-r--r-- 1 root 40960 Dec 15 core-radio-0.small.tgz == "
                             "core-radio-0.small.tgz",
                         "WARNING: " + p + "Found radio event/core (TILLO) - core-radio-0.small.tgz",
                         "INFO: " + p + "Success uploading event/core (TILLO) - Deleting file - core-radio-0.small.tgz",
                         "DEBUG: " + p + "AP core file: crash: ap1_core-hostapd.tgz (partial) == ap1_core-hostapd.tgz",
                         "WARNING: " + p + "Found AP core (TILLO) - ap1_core-hostapd.tgz",
                         "CRITICAL: " + p + "Error uploading event/core (TILLO) - ap1_core-hostapd.tgz",
                         "DEBUG: " + p + "Detailed upload result - Error: tftp timeout\r\nap1#",
                         "WARNING: " + p + "Found ap coredump (TILLO) - allcores.tgz",
                         "CRITICAL: " + p + "Error uploading event/core (TILLO) (timeout) - allcores.tgz",
                         "DEBUG: " + p + "Detailed upload result - tftp: timeout\r\nap1#",
                     }));
}

// "hallway-ap" holds "all", as the core dump name allcores.tgz does, so its prompt could pass for
// a listing line. Were it taken for one, the stage would try to upload a file named after the
// prompt; here the listing stays the only command.
TEST(TilloEvents, TheClosingPromptIsNoCoreDumpWhateverTheName) {
  StageFixture f("tillo", "TLN-A1000", "hallway-ap");
  f.open({reply("show flash cores\r\nno cores\r\nhallway-ap#")});
  auto& ctx = f.context();
  kelvarro::ap_event(ctx);
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"show flash cores\r"}));
  EXPECT_EQ(f.stats.get("ap_core_found"), 0);
  EXPECT_EQ(f.error_stats.size(), 0u);
}

// A bad answer is kept to its file, but a closed session is not: the exception leaves the stage at
// once, and core-radio-2.tgz is never tried.
TEST(TilloEvents, SessionFailureEndsTheStage) {
  StageFixture f("tillo");
  f.open({reply("show flash cores\r\ncore-radio-1.tgz\r\ncore-radio-2.tgz\r\nap1#"), hang_up()});
  auto& ctx = f.context();
  EXPECT_THROW(kelvarro::ap_event(ctx), marrik::ApSessionException);
  EXPECT_EQ(f.sent().size(), 2u);  // the listing and the first upload; nothing after the failure
}

}  // namespace
