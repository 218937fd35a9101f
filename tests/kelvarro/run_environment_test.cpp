// The run environment prepared by the poller's constructor: time stamps, log file,
// transfer addresses, command lists, AP mapping, DFS trace commands, output folder,
// the connection policy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "kelvarro/logger.hpp"
#include "kelvarro/prompt.hpp"
#include "kelvarro/run_environment.hpp"
#include "kelvarro/settings_loader.hpp"
#include "kelvarro/run_times.hpp"
#include "kelvarro/startup_error.hpp"
#include "support/test_support.hpp"

using namespace kelvarro;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

namespace {

// The clock's whole seconds and the microseconds are given apart, so a test can fix the fraction
// that ends up in time stamps and file names.
std::chrono::system_clock::time_point at(std::time_t seconds, long micros) {
  return std::chrono::system_clock::from_time_t(seconds) + std::chrono::microseconds(micros);
}

// Runs the test inside a temporary working folder.
class InTempDir {
 public:
  InTempDir() : old_(fs::current_path()) { fs::current_path(dir.path()); }
  // The body of the destructor runs before the members are destroyed, so the old working folder is
  // back before dir goes. The working folder belongs to the whole process, so two of these must
  // not be alive in different threads.
  ~InTempDir() { fs::current_path(old_); }
  TempDir dir;

 private:
  // Filled in the initializer list, that is, before the constructor's body changes the folder.
  fs::path old_;
};

// A route table whose default route uses the loopback interface.
const char* kLoopbackRoute =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "lo\t00000000\t0100007F\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";

// 2026-12-31T23:30:05Z
constexpr std::time_t kNewYearsEve = 1798759805;

// Small command lists for every key the test's own settings do not name.
std::string lists_settings(const fs::path& dir, const std::string& general) {
  std::string s;
  for (const char* k : {"cmdlist_wlc", "cmdlist_nexar", "cmdlist_vorsk", "cmdlist_tillo", "cmdlist_tillo_qca",
                        "cmdlist_tillo_bcm"}) {
    // The " =" keeps one key from matching another that merely begins with it: "cmdlist_tillo_qca
    // = x" does not count as naming cmdlist_tillo. A test must therefore write its key with
    // exactly one blank before the equals sign.
    if (general.find(std::string(k) + " =") != std::string::npos) continue;
    // Each file's one command holds its own key, so a test can tell which file a list was read
    // from.
    write_file(dir / (std::string(k) + ".txt"), std::string("show ") + k + "\n");
    s += std::string(k) + " = " + (dir / (std::string(k) + ".txt")).string() + "\n";
  }
  return s;
}

// The settings and the run environment prepared from them, as a run's start-up makes both.
struct Prepared {
  Settings settings;
  RunEnvironment env;
  // The logger is the one the whole program shares, so what a build sets up in it outlasts this
  // struct until a test resets it.
  Logger& log = program_logger();
};

std::unique_ptr<Prepared> build(const fs::path& dir, const std::string& general, EnvironmentOptions o = {}) {
  write_file(dir / "route", kLoopbackRoute);
  write_file(dir / "config.ini", "[General]\n" + lists_settings(dir, general) + general);
  // Only a table still at its default is replaced, so a test that names its own keeps it and the
  // others do not depend on the routes of the machine they run on.
  if (o.route_table == EnvironmentOptions{}.route_table) o.route_table = (dir / "route").string();
  // The fixed moment carries 42 microseconds, which appear as .000042 in names made from the full
  // time.
  if (!o.clock) o.clock = [] { return at(kNewYearsEve, 42); };
  auto p = std::make_unique<Prepared>();
  TerminalPrompter terminal;
  // The settings must be loaded first, because the environment is prepared from them. They are
  // handed on as the same object, and tests read the resulting addresses from it.
  p->settings = load_settings((dir / "config.ini").string(), terminal, p->log);
  p->env = prepare_run_environment(p->settings, o, p->log);
  return p;
}

}  // namespace

TEST(RunTimes, FormsInUtcAndLocalTime) {
  const char* old_tz = std::getenv("TZ");
  // Copied into a string because the pointer from getenv need not stay valid once setenv changes
  // the variable.
  std::string saved = old_tz ? old_tz : "";
  // POSIX counts this offset westwards, hence the minus sign for a zone ahead of UTC. 23:30:05 on
  // the last day of 2026 thus becomes 01:30:05 on the first of 2027, and day, month and year all
  // change.
  setenv("TZ", "XYZ-2", 1);  // two hours ahead of UTC
  // Makes the C library take up the new zone; a conversion to local time is not bound to look at
  // the variable again by itself.
  tzset();

  RunTimes utc = make_run_times(at(kNewYearsEve, 0), true);
  // The form used in names has hyphens in place of colons and keeps its six digits of fraction
  // even at zero, unlike the ISO form below.
  EXPECT_EQ(utc.current_time_str, "2026-12-31T23-30-05.000000Z");
  EXPECT_EQ(utc.current_date_str, "20261231");
  EXPECT_EQ(utc.current_time_iso, "2026-12-31T23:30:05Z");  // no fraction at zero microseconds
  EXPECT_EQ(utc.time_format, "%Y-%m-%dT%H-%M-%S.%fZ");

  RunTimes local = make_run_times(at(kNewYearsEve, 7), false);
  EXPECT_EQ(local.current_time_str, "2027-01-01T01-30-05.000007");
  EXPECT_EQ(local.current_date_str, "20270101");
  EXPECT_EQ(local.current_time_iso, "2027-01-01T01:30:05.000007");

  // A variable that was not set is removed again and not set to empty text, because an empty TZ
  // means UTC and not the system's zone.
  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(RunEnvironment, DailyFoldersLogFileAndTransferAddresses) {
  InTempDir t;
  testing::internal::CaptureStdout();
  // UTC is asked for so that the date in the folder and file names does not hang on the machine's
  // time zone.
  auto k = build(t.dir.path(), "utctime = yes\nsyslog_server =\nftp_addr = 127.0.0.20\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(k->env.outputpath, "././data/2026/12/31");
  EXPECT_TRUE(fs::is_directory("data/2026/12/31"));
  EXPECT_EQ(k->env.logfile_name, "./logs/20261231_kelvarro.log");
  // No TFTP address was given, so the detected local one is used, while the FTP address from the
  // settings stays as it is.
  EXPECT_EQ(k->settings.tftp_addr, "127.0.0.1");
  EXPECT_EQ(k->settings.ftp_addr, "127.0.0.20");
  EXPECT_EQ(out,
            "* Detected local address        : 127.0.0.1\n"
            "* Logging to console enabled    : False\n"
            "* Logging to file               : ./logs/20261231_kelvarro.log\n"
            "* Using TFTP address            : 127.0.0.1\n"
            "* Using TFTP IPv6 address       : self\n"
            "* Using FTP address             : 127.0.0.20\n");
  k->log.warning("written to the log file");
  EXPECT_NE(read_file("logs/20261231_kelvarro.log").find(" kelvarro  WARNING: written to the log file\n"),
            std::string::npos);
  // Other tests use the same logger, so it is reset before the temporary folder holding its log
  // file goes away.
  program_logger().reset();
}

TEST(RunEnvironment, TimeStampModeAndLogNames) {
  struct Case {
    std::string general;
    std::string outputpath, logfile;
  };
  // The first case has no day folders, and its log is named by the full time. In the second,
  // "Time" with a capital is not taken for "time", so the log keeps its daily name.
  const Case cases[] = {
      {"file_timestamp = 1\nlog_to_file_mode = time\n", "././data/", "./logs/2026-12-31T23-30-05.000042Z_kelvarro.log"},
      {"log_to_file_mode = Time\npoller_root = polls\nlogs = journal\n", "./polls/2026/12/31",
       "journal/20261231_kelvarro.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.general);
    InTempDir t;
    testing::internal::CaptureStdout();
    auto k = build(t.dir.path(), "utctime = true\n" + c.general);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(k->env.outputpath, c.outputpath);
    EXPECT_EQ(k->env.logfile_name, c.logfile);
    EXPECT_TRUE(fs::exists(c.logfile));
    if (c.outputpath == "././data/") {
      // The output folder itself is made in this mode, but no year, month or day folder inside it.
      EXPECT_TRUE(fs::is_empty("data"));
    }
    program_logger().reset();
  }
}

TEST(RunEnvironment, NoFileLoggingAndNoDefaultRoute) {
  InTempDir t;
  // Just the heading line, so there is no default route to take a local address from.
  write_file(t.dir / "empty_route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A syslog server of "self" needs the local address. None is found here, so syslog is switched
  // off and its setting ends up without a value, while the transfer addresses stay "self".
  auto k = build(t.dir.path(), "syslog_server = self\n",
                 {.logtofile = false, .route_table = (t.dir / "empty_route").string()});
  std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists("logs"));
  EXPECT_EQ(out,
            "* Error detecting local address : no default IPv4 route\n"
            "* Syslog disabled               : Unknown local address\n"
            "* Logging to console enabled    : False\n"
            "* Using TFTP address            : self\n"
            "* Using TFTP IPv6 address       : self\n"
            "* Using FTP address             : self\n");
  EXPECT_FALSE(k->settings.syslog_server.has_value());
  EXPECT_FALSE(k->env.local_addr.has_value());
  program_logger().reset();
}

TEST(RunEnvironment, CommandListLines) {
  InTempDir t;
  testing::internal::CaptureStdout();
  auto k = build(t.dir.path(), "");
  testing::internal::GetCapturedStdout();
  program_logger().reset();
  EXPECT_EQ(k->env.cmdlist_vorsk_list, std::vector<std::string>{"show cmdlist_vorsk"});

  // Trailing blanks and Windows line ends go; blank lines stay; the last line end
  // adds no entry.
  write_file(t.dir / "cmdlist_nexar.txt", "show ver  \r\n\r\n# note\t\r\n *x*\nlast\n");
  // Emptied so that the comparison below sees nothing but what the second reading brings.
  k->env.cmdlist_nexar_list.clear();
  expand_cmdlists(k->settings, k->env);
  // Only the end of a line is trimmed: " *x*" keeps its leading blank, while "show ver" loses two
  // blanks and a carriage return.
  EXPECT_EQ(k->env.cmdlist_nexar_list, (std::vector<std::string>{"show ver", "", "# note", " *x*", "last"}));
}

TEST(RunEnvironment, MappingAndDfsTraceCommands) {
  InTempDir t;
  write_file(t.dir / "map.ini",
             "[ram-mapping]\novn-t62 = a.log,b.cfg\novn-v24 = c.log\n[other]\nx = y\n"
             "[more mapping]\nOVN-T62 = z.log, q\n");
  write_file(t.dir / "dfs_v.txt", "radar trace on\r\nradar arm\n");
  write_file(t.dir / "dfs_t.txt", "dfs trace\nlast");
  testing::internal::CaptureStdout();
  auto k = build(t.dir.path(), "ram_filemap = " + (t.dir / "map.ini").string() +
                                   "\ndfstrace_enable = on\ndfs_tracecmds_vorsk = " + (t.dir / "dfs_v.txt").string() +
                                   "\ndfs_tracecmds_tillo = " + (t.dir / "dfs_t.txt").string() + "\n");
  testing::internal::GetCapturedStdout();
  program_logger().reset();
  std::vector<std::pair<std::string, std::vector<std::string>>> mapping(k->env.ram_mapping.begin(), k->env.ram_mapping.end());
  // Keys are put in lower case, so OVN-T62 in the later section replaces the ovn-t62 of the first.
  // The section named "other" adds nothing, and the blank after a comma stays part of the file
  // name, as in " q".
  EXPECT_EQ(mapping, (decltype(mapping){{"ovn-t62", {"z.log", " q"}}, {"ovn-v24", {"c.log"}}}));
  // Unlike the command lists, these lines keep their ends, carriage return included; a last line
  // without an end gets none.
  EXPECT_EQ(k->env.dfs_tracecmds_vorsk, (std::vector<std::string>{"radar trace on\r\n", "radar arm\n"}));
  EXPECT_EQ(k->env.dfs_tracecmds_tillo, (std::vector<std::string>{"dfs trace\n", "last"}));
}

TEST(RunEnvironment, MissingFilesStopStartUp) {
  InTempDir t;
  testing::internal::CaptureStdout();
  // Caught by hand because the message is checked as well: it has to name the file that could not
  // be read.
  try {
    build(t.dir.path(), "cmdlist_tillo = nowhere.txt\n");
    FAIL() << "expected a start-up error";
  } catch (const StartupError& e) {
    EXPECT_NE(std::string(e.what()).find("nowhere.txt"), std::string::npos);
  }
  testing::internal::GetCapturedStdout();
  program_logger().reset();
  // The command lists are read before the output folder is made, so this failed start leaves no
  // folder behind.
  EXPECT_FALSE(fs::exists("data"));

  testing::internal::CaptureStdout();
  EXPECT_THROW(build(t.dir.path(), "dfstrace_enable = yes\ndfs_tracecmds_tillo = none.txt\n"), StartupError);
  testing::internal::GetCapturedStdout();
  program_logger().reset();
  // A missing mapping file is no error.
  testing::internal::CaptureStdout();
  auto k = build(t.dir.path(), "ram_filemap = none.ini\n");
  testing::internal::GetCapturedStdout();
  program_logger().reset();
  EXPECT_EQ(k->env.ram_mapping.size(), 0u);
}

// The rules every session of the run is given, from the settings and the command line;
// no file is read before the first SSH connection.
TEST(RunEnvironment, ConnectionPolicyFromTheSettings) {
  struct Case {
    std::string general;
    bool verbose;
    marrik::HostKeyPolicy policy;
    std::string known_hosts;
    std::size_t limit;
  };
  // The cast makes the arithmetic below run in std::size_t: the cap of 2^24 MiB is 2^44 bytes, too
  // much for a 32-bit int.
  constexpr std::size_t kMiB = std::size_t(1) << 20;
  // The first case names nothing and so pins the defaults, 64 MiB being 67108864 bytes. A limit of
  // 0 is passed on as 0 and not replaced by the default.
  const Case cases[] = {
      {"", false, marrik::HostKeyPolicy::AcceptNew, "known_hosts", 64 * kMiB},
      {"ssh_host_key_policy = strict\nssh_known_hosts = fleet_keys\nmax_output_mb = 0\n", true,
       marrik::HostKeyPolicy::Strict, "fleet_keys", 0},
      {"ssh_host_key_policy = off\nmax_output_mb = 8\n", false, marrik::HostKeyPolicy::Off, "known_hosts", 8 * kMiB},
      // Beyond 16 TiB a limit is no limit: capped there.
      {"max_output_mb = 99999999999\n", false, marrik::HostKeyPolicy::AcceptNew, "known_hosts",
       (std::size_t(1) << 24) * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.general);
    InTempDir t;
    testing::internal::CaptureStdout();
    // Verbose comes in with the options and not through the settings file, so it is given apart
    // from the case's text.
    auto k = build(t.dir.path(), c.general, {.logtofile = false, .verbose = c.verbose});
    testing::internal::GetCapturedStdout();
    const marrik::ConnectionPolicy& p = k->env.connection;
    // Asserted because the next two checks read through this pointer.
    ASSERT_TRUE(p.host_keys);
    EXPECT_EQ(p.host_keys->policy(), c.policy);
    EXPECT_EQ(p.host_keys->path(), c.known_hosts);
    EXPECT_EQ(p.output_limit, c.limit);
    EXPECT_EQ(p.verbose, c.verbose);
    EXPECT_FALSE(fs::exists(t.dir / c.known_hosts));
  }
}
