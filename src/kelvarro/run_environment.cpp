// The run environment prepared at start-up; see run_environment.hpp.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>

#include "kelvarro/console_sink.hpp"
#include "kelvarro/file_modes.hpp"
#include "kelvarro/file_sink.hpp"
#include "kelvarro/ini_file.hpp"
#include "kelvarro/run_environment.hpp"
#include "kelvarro/setting_line.hpp"
#include "kelvarro/local_address.hpp"
#include "kelvarro/path_join.hpp"
#include "kelvarro/startup_error.hpp"
#include "kelvarro/syslog_sink.hpp"
#include "marrik/host_keys.hpp"

namespace kelvarro {
namespace {

// Reads a whole text file; a file that cannot be opened stops the start-up.
std::string read_text_file(const std::string& path, const std::string& what) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    // errno is taken right after the failed open, before the string building below can run library
    // code that changes it.
    std::error_code ec(errno, std::generic_category());
    throw StartupError("cannot open " + what + " \"" + path + "\": " + ec.message());
  }
  std::ostringstream s;
  // For an empty file this inserts nothing and sets failbit on s, but str() still returns an empty
  // string, so an empty file is accepted as empty text.
  s << f.rdbuf();
  return s.str();
}

// Lines as read, each keeping its line end (the last may have none).
std::vector<std::string> lines_with_ends(const std::string& text) {
  // Cuts after "\n", "\r" or "\r\n", with b at the start of the line being read: "a\r\nb\rc" gives
  // "a\r\n", "b\r" and "c". Joining the pieces gives the text back unchanged.
  std::vector<std::string> out;
  std::size_t b = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      // Steps over the "\n" of a "\r\n" pair so that the pair ends one line; otherwise the "\n"
      // would become a line of its own.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back(text.substr(b, i + 1 - b));
      b = i + 1;
    }
  }
  // Only a last line without an end is left here; empty text gives no lines at all.
  if (b < text.size()) out.push_back(text.substr(b));
  return out;
}

}  // namespace

void read_ap_mapping(const RunSettings& s, RunEnvironment& env) {
  const std::string& ram_filemap = s.ram_filemap;
  // A mapping file that does not exist is skipped silently and leaves ram_mapping empty, unlike
  // the files read through read_text_file, which stop the start-up.
  if (!s.ram_cleanup || ram_filemap.empty() || !std::filesystem::exists(ram_filemap)) return;
  // The lambda lets ini be initialised in one step while a parse failure is turned into the
  // StartupError that callers expect.
  IniFile ini = [&] {
    try {
      return IniFile::load(ram_filemap);
    } catch (const IniError& e) {
      throw StartupError(e.what());
    }
  }();
  for (const std::string& section : ini.sections()) {
    // The word may stand anywhere in the section name, so several sections can feed the same map;
    // the match is case-sensitive.
    if (section.find("mapping") == std::string::npos) continue;
    for (const std::string& key : ini.keys(section))
      env.ram_mapping.set(key, base::split(ini.get(section, key).value_or(""), ","));
  }
}

void read_dfs_tracecmds(const RunSettings& s, RunEnvironment& env) {
  // With the stage off neither file is opened, so missing trace-command files do not matter then.
  if (!s.dfstrace_enable) return;
  env.dfs_tracecmds_vorsk = lines_with_ends(read_text_file(s.dfs_tracecmds_vorsk_file, "DFS trace-command file"));
  env.dfs_tracecmds_tillo = lines_with_ends(read_text_file(s.dfs_tracecmds_tillo_file, "DFS trace-command file"));
}

namespace {

// Adds the log sinks and settles the local address, which set_transfer later reads from env. An
// address that cannot be found is only printed; a sink that cannot be made stops the start-up.
void set_logging(RunSettings& s, const EnvironmentOptions& options, Logger& log, RunEnvironment& env) {
  Text& syslog_server = s.syslog_server;
  LocalAddressResult found = find_local_address(options.route_table);
  if (found.address) {
    env.local_addr = found.address;
    print_setting("Detected local address", *env.local_addr);
  } else {
    print_setting("Error detecting local address", found.error);
  }

  // The setting itself is rewritten, so later readers see the real address, or no server when the
  // address is unknown.
  if (syslog_server == "self") {
    if (env.local_addr) {
      syslog_server = env.local_addr;
    } else {
      print_setting("Syslog disabled", "Unknown local address");
      syslog_server.reset();
    }
  }
  if (syslog_server) {
    print_setting("Logging to syslog server", *syslog_server);
    try {
      log.add_sink(std::make_unique<SyslogSink>(*syslog_server));
    } catch (const std::exception& e) {
      throw StartupError(std::string("syslog server: ") + e.what());
    }
  }

  print_setting("Logging to console enabled", base::show(options.cli_logging));
  if (options.cli_logging) log.add_sink(std::make_unique<ConsoleSink>());

  // An explicit logfile is used as given and logdir is not touched; with logtofile off,
  // logfile_name stays empty.
  if (options.logtofile) {
    if (options.logfile) {
      env.logfile_name = *options.logfile;
    } else {
      const std::string& logdir = s.logdir;
      // Only the last level is created: a mistyped parent should not grow a tree.
      if (std::error_code ec = make_data_folder(logdir))
        throw StartupError("cannot create log folder \"" + logdir + "\": " + ec.message());
      // Any mode other than "time" takes the date string. Both strings come from make_run_times,
      // which must have filled env before this.
      std::string prefix = s.log_to_file_mode == "time" ? env.current_time_str : env.current_date_str;
      env.logfile_name = path_join({logdir, prefix + "_kelvarro.log"});
    }
    print_setting("Logging to file", env.logfile_name);
    try {
      log.add_sink(std::make_unique<FileSink>(env.logfile_name));
    } catch (const std::exception& e) {
      throw StartupError(std::string("log file: ") + e.what());
    }
  }
  log.set_configured();
}

void set_transfer(RunSettings& s, Logger& log, const RunEnvironment& env) {
  // "self" is this machine; without a known local address it stays as written.
  auto resolve_self = [&](std::string& addr, const char* server) {
    if (addr != "self") return;
    if (env.local_addr)
      addr = *env.local_addr;
    else
      log.critical(std::string("No ") + server + " server available, unknown local address");
  };
  // Must follow set_logging, which finds env.local_addr and adds the sinks that the critical
  // message goes to.
  resolve_self(s.tftp_addr, "TFTP");
  print_setting("Using TFTP address", s.tftp_addr);
  // The IPv6 address does not pass through resolve_self, so "self" has no special meaning in it.
  if (!s.tftp_addr_v6.empty()) print_setting("Using TFTP IPv6 address", s.tftp_addr_v6);
  resolve_self(s.ftp_addr, "FTP");
  print_setting("Using FTP address", s.ftp_addr);
}

// Every SSH connection of the run uses this known-hosts file and policy; the settings
// allow only the three policy names.
std::shared_ptr<marrik::HostKeys> ssh_host_keys(const RunSettings& s, Logger& log) {
  const marrik::HostKeyPolicy policy = host_key_policy_of(s.ssh_host_key_policy);
  if (policy == marrik::HostKeyPolicy::Off)
    log.warning("SSH host keys are not checked (ssh_host_key_policy = off): connections are open to impersonation");
  return std::make_shared<marrik::HostKeys>(policy, s.ssh_known_hosts);
}

void set_outpath(const RunSettings& s, RunEnvironment& env) {
  const std::string& poller_root = s.poller_root;
  if (s.file_timestamp) {
    env.outputpath = path_join({".", poller_root});
  } else {
    char y[8], m[4], d[4];
    std::snprintf(y, sizeof y, "%04d", env.current_time.year);
    std::snprintf(m, sizeof m, "%02d", env.current_time.month);
    std::snprintf(d, sizeof d, "%02d", env.current_time.day);
    // For 7 March 2024 the levels below poller_root are 2024, 03 and 07; the zero padding keeps
    // the folders in date order when sorted by name.
    env.outputpath = path_join({".", poller_root, y, m, d});
  }
  std::error_code ec;
  // exists also returns false when the check itself fails; the creation is then tried, and its
  // result replaces ec.
  if (!std::filesystem::exists(env.outputpath, ec)) {
    ec = make_data_folders(env.outputpath);
    if (ec) throw StartupError("cannot create output folder \"" + env.outputpath + "\": " + ec.message());
  }
}

}  // namespace

marrik::HostKeyPolicy host_key_policy_of(const std::string& setting) {
  if (setting == "strict") return marrik::HostKeyPolicy::Strict;
  if (setting == "off") return marrik::HostKeyPolicy::Off;
  // "accept-new" ends here with every other value, so the settings must already have refused
  // unknown names.
  return marrik::HostKeyPolicy::AcceptNew;
}

void expand_cmdlists(const RunSettings& s, RunEnvironment& env) {
  const std::pair<const std::string*, std::vector<std::string>*> lists[] = {
      {&s.cmdlist_wlc, &env.cmdlist_wlc_list},     {&s.cmdlist_nexar, &env.cmdlist_nexar_list},
      {&s.cmdlist_vorsk, &env.cmdlist_vorsk_list}, {&s.cmdlist_tillo, &env.cmdlist_tillo_list},
      {&s.cmdlist_tillo_qca, &env.cmdlist_tillo_qca_list}, {&s.cmdlist_tillo_bcm, &env.cmdlist_tillo_bcm_list},
  };
  // The pair holds pointers, so copying it is cheap and push_back reaches the vector in env.
  // Entries are appended: a second call on the same env would double every list. One unreadable
  // file stops the start-up.
  for (auto [path, list] : lists) {
    for (const std::string& line : base::split_lines(read_text_file(*path, "command list")))
      list->push_back(base::rstrip(line));
  }
}

std::size_t output_limit_bytes(long max_output_mb) {
  // Beyond 16 TiB a limit is no limit; capped so the byte count cannot overflow.
  return std::size_t(std::min(max_output_mb, 1L << 24)) << 20;
}

RunEnvironment prepare_worker_environment(Settings& settings, const EnvironmentOptions& options, Logger& log) {
  RunEnvironment env;
  auto now = options.clock ? options.clock() : std::chrono::system_clock::now();
  // Assigns only the RunTimes base of env; its other members keep their defaults.
  static_cast<RunTimes&>(env) = make_run_times(now, settings.utctime);
  set_logging(settings, options, log, env);
  // No host keys of its own: each job brings the run's, and its policy.
  env.connection.output_limit = output_limit_bytes(settings.max_output_mb);
  env.connection.verbose = options.verbose;
  return env;
}

RunEnvironment prepare_run_environment(Settings& settings, const EnvironmentOptions& options, Logger& log) {
  RunEnvironment env;
  // The clock is read once, so the log name and the dated output folder agree even when start-up
  // crosses midnight.
  auto now = options.clock ? options.clock() : std::chrono::system_clock::now();
  static_cast<RunTimes&>(env) = make_run_times(now, settings.utctime);
  read_ap_mapping(settings, env);
  read_dfs_tracecmds(settings, env);
  set_logging(settings, options, log, env);
  // Comes after set_logging so that the warning about unchecked host keys reaches the sinks.
  env.connection.host_keys = ssh_host_keys(settings, log);
  env.connection.output_limit = output_limit_bytes(settings.max_output_mb);
  env.connection.verbose = options.verbose;
  set_transfer(settings, log, env);
  expand_cmdlists(settings, env);
  // Comes last, so a missing command list or trace file stops the start-up before an output folder
  // is created.
  set_outpath(settings, env);
  return env;
}

}  // namespace kelvarro
