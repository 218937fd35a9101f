// The built program from the user's side: version, help, the working folder, the
// missing settings file, copying the default files, credential prompts, and start-up
// errors that stop before any device is contacted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.hpp"

using testsupport::ProcessResult;
using testsupport::read_file;
using testsupport::run_process;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

namespace {

// Runs kelvarro with the folder as its working folder (-wd "<dir>/").
ProcessResult kelvarro(const TempDir& dir, std::vector<std::string> args, const std::string& input = "") {
  std::vector<std::string> argv{testsupport::kelvarro_binary().string(), "-wd", dir.path().string() + "/"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, dir.path(), input, std::chrono::seconds(30));
}

const char* kNoLogFile = "--no-file-logging";

}  // namespace

TEST(Startup, VersionAndHelpEndWithoutReadingSettings) {
  TempDir dir;
  auto v = kelvarro(dir, {"--version"});
  EXPECT_EQ(v.exit_status, 0);
  EXPECT_EQ(v.out, "kelvarro Dunmere-3.0\n");
  auto h = kelvarro(dir, {"-h"});
  EXPECT_EQ(h.exit_status, 0);
  EXPECT_EQ(h.out.rfind("usage: kelvarro [-h] [--version]", 0), 0u) << h.out;
  EXPECT_NE(h.out.find("  --generate-configs    Generate config files\n"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Startup, UsageErrorsAndWorkingFolder) {
  TempDir dir;
  auto bad = kelvarro(dir, {"--bogus"});
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_NE(bad.err.find("kelvarro: error: unrecognized arguments: --bogus"), std::string::npos);

  // A bare folder name has no directory part.
  auto wd = run_process({testsupport::kelvarro_binary().string(), "-wd", "poll"}, dir.path());
  EXPECT_EQ(wd.exit_status, 1);
  EXPECT_EQ(wd.err, "ERROR: Invalid working dir: poll\n");

  // A path through a name inside the folder selects the folder; -c is relative to it.
  fs::create_directory(dir / "site");
  auto missing = run_process(
      {testsupport::kelvarro_binary().string(), "-wd", (dir / "site" / "anything").string(), "-c", "other.ini"},
      dir.path());
  EXPECT_EQ(missing.exit_status, 1);
  // The path looked at, whole: the working folder's and the file's part.
  EXPECT_EQ(missing.err,
            "ERROR: Config file not found. \"" + (fs::canonical(dir / "site") / "other.ini").string() + "\"\n"
            "  Verify the path or use the --generate-configs option.\n");
  EXPECT_TRUE(fs::is_empty(dir / "site"));
}

TEST(Startup, ErrorLinesGoToStandardErrorOnly) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string ini;  // config.ini, when not empty
    bool folder_as_config = false;
    std::string error;
  };
  const Case cases[] = {
      {"missing settings file", {}, "", false, "ERROR: Config file not found. \""},
      {"invalid working folder", {"-wd", "poll"}, "", false, "ERROR: Invalid working dir: poll\n"},
      {"failed copy", {"--generate-configs"}, "", true, "ERROR: copy of standard config to local path failed: "},
      {"settings error", {}, "[General]\nap_timeout = soon\n", false, "ap_timeout"},
      {"quiet settings error", {"-q"}, "[General]\nevent_enable = y\n", false, "line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (!c.ini.empty()) write_file(dir / "config.ini", c.ini);
    if (c.folder_as_config) fs::create_directory(dir / "config.ini");
    std::vector<std::string> argv{testsupport::kelvarro_binary().string()};
    if (c.args.empty() || c.args.front() != "-wd") argv.insert(argv.end(), {"-wd", dir.path().string() + "/"});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_process(argv, dir.path(), "", std::chrono::seconds(30));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

TEST(Startup, GeneratedFilesRunAsTheyAre) {
  TempDir dir;
  auto gen = kelvarro(dir, {"--generate-configs"});
  EXPECT_EQ(gen.exit_status, 0);
  EXPECT_EQ(gen.out.rfind("Creating local copy of default config files...\nCopying: ", 0), 0u) << gen.out;
  EXPECT_NE(gen.out.find("Copied standard config to local path.\n"
                         "Apply custom config and re-run without the --generate-configs option.\n"),
            std::string::npos);
  for (const char* f : {"config.ini", "cmdlist_wlc.txt", "cmdlist_nexar.txt", "cmdlist_vorsk.txt",
                        "cmdlist_tillo.txt", "cmdlist_tillo_qca.txt", "cmdlist_tillo_bcm.txt", "aplist.csv"})
    EXPECT_EQ(read_file(dir / f), read_file(testsupport::source_resources_dir() / f)) << f;
  EXPECT_FALSE(fs::exists(dir / "apmapping.ini"));

  auto run = kelvarro(dir, {});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  // A copy that fails is a failure of the program, not a deliberate stop.
  TempDir blocked;
  fs::create_directory(blocked / "cmdlist_wlc.txt");
  auto failed = kelvarro(blocked, {"--generate-configs"});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_NE(failed.err.find("ERROR: copy of standard config to local path failed: "), std::string::npos) << failed.err;
  EXPECT_NE(run.out.find("* Logging to console enabled    : False\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("* Logging to file               : ./logs/"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_directory(dir / "logs"));
  EXPECT_TRUE(fs::is_directory(dir / "data"));

  // --logfile names the log file itself; the log folder is then not needed.
  fs::remove_all(dir / "logs");
  auto named = kelvarro(dir, {"--logfile", "poll.log", "-d"});
  EXPECT_EQ(named.exit_status, 0) << named.err;
  EXPECT_NE(named.out.find("* Logging to file               : poll.log\n"), std::string::npos) << named.out;
  EXPECT_TRUE(fs::exists(dir / "poll.log"));
  EXPECT_FALSE(fs::exists(dir / "logs"));
}

// A second --generate-configs keeps what the user has (edited or not) and brings back
// only what is missing; the settings file it creates is readable by its owner only.
TEST(Startup, GeneratingAgainKeepsTheFilesThereAndAddsTheMissingOnes) {
  TempDir dir;
  ASSERT_EQ(kelvarro(dir, {"--generate-configs"}).exit_status, 0);
  EXPECT_EQ(fs::status(dir / "config.ini").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  write_file(dir / "config.ini", "[General]\nwlc_type = 2\n# edited\n");
  write_file(dir / "cmdlist_vorsk.txt", "show edited\n");
  fs::remove(dir / "aplist.csv");

  auto again = kelvarro(dir, {"--generate-configs"});
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  for (const char* f : {"config.ini", "cmdlist_wlc.txt", "cmdlist_nexar.txt", "cmdlist_vorsk.txt",
                        "cmdlist_tillo.txt", "cmdlist_tillo_qca.txt", "cmdlist_tillo_bcm.txt"})
    EXPECT_NE(again.out.find(std::string("Kept existing ") + f + "\n"), std::string::npos) << f << "\n" << again.out;
  EXPECT_EQ(again.out.find("Kept existing aplist.csv"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("aplist.csv -> .\n"), std::string::npos) << again.out;
  EXPECT_EQ(read_file(dir / "config.ini"), "[General]\nwlc_type = 2\n# edited\n");
  EXPECT_EQ(read_file(dir / "cmdlist_vorsk.txt"), "show edited\n");
  EXPECT_EQ(read_file(dir / "aplist.csv"), read_file(testsupport::source_resources_dir() / "aplist.csv"));

  // A link to a file of the user's is the user's file too; a link to nothing is in the
  // way of the copy and is left alone.
  TempDir linked;
  write_file(linked / "mine.ini", "[General]\n");
  fs::create_symlink("mine.ini", linked / "config.ini");
  fs::create_symlink("nowhere.txt", linked / "cmdlist_wlc.txt");
  auto through = kelvarro(linked, {"--generate-configs"});
  EXPECT_NE(through.out.find("Kept existing config.ini\n"), std::string::npos) << through.out;
  EXPECT_EQ(read_file(linked / "mine.ini"), "[General]\n");
  EXPECT_EQ(through.exit_status, 1);
  EXPECT_FALSE(fs::exists(linked / "nowhere.txt"));
}

TEST(Startup, PromptsForCredentialsOfActiveControllers) {
  TempDir dir;
  write_file(dir / "config.ini", "[General]\nwlc_type = 1\n[WLC-hq]\nipaddr = 127.0.0.5\n");
  auto ok = kelvarro(dir, {kNoLogFile}, "admin\nsecret\napadmin\napsecret\n");
  EXPECT_EQ(ok.exit_status, 3) << ok.err;  // no controller listens there: a run with an error
  EXPECT_EQ(ok.out.rfind("Please specify the WLC username (WLC-hq): Please specify the AP  username (WLC-hq): ", 0),
            0u)
      << ok.out;
  // Without a terminal the hidden prompts warn that the input may be echoed.
  EXPECT_NE(ok.err.find("Please specify the WLC password (WLC-hq): "), std::string::npos);
  EXPECT_NE(ok.err.find("Please specify the AP  password (WLC-hq): "), std::string::npos);
  EXPECT_EQ(ok.out.find("secret"), std::string::npos);

  TempDir fresh;
  write_file(fresh / "config.ini", read_file(dir / "config.ini"));
  auto eof = kelvarro(fresh, {}, "admin\n");
  EXPECT_EQ(eof.exit_status, 1);
  EXPECT_NE(eof.err.find("ERROR: end of input at the prompt \"Please specify the WLC password (WLC-hq): \""),
            std::string::npos)
      << eof.err;
  EXPECT_FALSE(fs::exists(fresh / "logs"));
  EXPECT_FALSE(fs::exists(fresh / "data"));
}

TEST(Startup, BadSettingsStopBeforeAnythingIsWritten) {
  struct Case {
    std::string ini;
    std::string message;
  };
  const Case cases[] = {
      {"[General]\nevent_enable = y\n", "line 2"},
      {"[General]\nap_timeout = soon\n", "ap_timeout"},
      {"[General]\ncmdlist_wlc = missing.txt\n", "missing.txt"},
      {"[General]\nsyslog_server = no-such-host.invalid\n", "no-such-host.invalid"},
      {"[General]\nlogs = no/such/logs/\n", "no/such/logs/"},
      {"[General]\nwlc_type = 1\nwlc_user = u\nwlc_pasw = p\nap_user = a\nap_pasw = b\n"
       "[WLC-hq-1]\nipaddr = 127.0.0.5\n[WLC-hq-2]\nipaddr = 127.0.0.6\n",
       "[WLC-hq-1] (line 7) and [WLC-hq-2] (line 9) both give the controller name 'hq'"},
      {"[General]\ncmdlist_vorsk = .\n", "line 2: section [General], key 'cmdlist_vorsk': '.' is a folder"},
      {"[General]\ndevice_deadline = soon\n", "line 2: section [General], key 'device_deadline'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    TempDir dir;
    write_file(dir / "config.ini", c.ini);
    ::chmod((dir / "config.ini").c_str(), 0600);  // it may hold passwords
    auto r = kelvarro(dir, {});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "data"));
  }
}
