// The run environment: what start-up prepares from the settings before any worker
// starts (time stamps, local address, log file, output folder, command lists, AP
// mapping, DFS trace commands, the rules of every device connection). A plain value;
// fixed on the main thread, then read by every worker without locks.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvarro/logger.hpp"
#include "kelvarro/settings.hpp"

#include "kelvarro/run_times.hpp"
#include "marrik/connection_policy.hpp"
#include "marrik/host_keys.hpp"
#include "base/ordered_map.hpp"
#include "base/text.hpp"

namespace kelvarro {

struct RunEnvironment : RunTimes {
  base::Text local_addr;
  std::string logfile_name;
  std::string outputpath;
  // The command lists as read, one entry per line with its trailing blanks removed.
  std::vector<std::string> cmdlist_wlc_list, cmdlist_nexar_list, cmdlist_vorsk_list, cmdlist_tillo_list,
      cmdlist_tillo_qca_list, cmdlist_tillo_bcm_list;
  base::OrderedMap<std::string, std::vector<std::string>> ram_mapping;
  // Each line keeps its line end.
  std::vector<std::string> dfs_tracecmds_vorsk, dfs_tracecmds_tillo;
  // Host-key check, output limit and verbose echo, given to every session of the run.
  marrik::ConnectionPolicy connection;
  // Where the documents are written by another process (a worker's jobs): the names of
  // the output folder's files that held a whole document when that process's run began.
  // Absent: the files here tell.
  std::optional<std::set<std::string>> held_documents;
};

// What the command line and the tests decide about the environment.
struct EnvironmentOptions {
  bool cli_logging = false;
  bool logtofile = true;
  base::Text logfile{};  // names the log file in place of the dated name
  bool verbose = false;  // sessions echo raw device text
  std::function<std::chrono::system_clock::time_point()> clock{};  // system clock when not set
  std::string route_table = "/proc/net/route";
};

// The start-up steps in their order: time stamps, AP mapping, DFS trace commands,
// logging destinations (the sinks go to `log`), transfer addresses, command lists,
// output folder. The steps that find the local address also settle the "self"
// addresses of the settings (syslog, TFTP and FTP server) to it. Prints what it
// decided; throws StartupError for what stops the run.
// The part of the start-up a worker process makes for itself: time stamps, logging
// destinations and the connection policy of its sessions (no host keys: each job brings
// the run's); the jobs it takes bring the rest.
RunEnvironment prepare_worker_environment(Settings& settings, const EnvironmentOptions& options, Logger& log);

// The output limit of max_output_mb in bytes.
std::size_t output_limit_bytes(long max_output_mb);

RunEnvironment prepare_run_environment(Settings& settings, const EnvironmentOptions& options, Logger& log);

// Reads the AP mapping file of the settings, when there is one, into the environment.
void read_ap_mapping(const RunSettings& settings, RunEnvironment& env);
// With the DFS stage on in the settings: reads the two DFS trace-command files.
void read_dfs_tracecmds(const RunSettings& settings, RunEnvironment& env);

// The host-key policy a setting names ("accept-new", "strict" or "off"; the settings
// allow no other).
marrik::HostKeyPolicy host_key_policy_of(const std::string& setting);

// Reads the six command lists of the settings into the environment's lists.
void expand_cmdlists(const RunSettings& settings, RunEnvironment& env);

}  // namespace kelvarro
