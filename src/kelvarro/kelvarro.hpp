// The poller: the one object of a run. Its constructor reads the settings, imports
// statically listed APs and prepares the run environment (time stamps, AP mapping,
// DFS trace commands, logging, transfer addresses, command lists, output folder);
// everything it prepares is fixed before any worker starts. It owns the queues and
// counters through which the workers of a run cooperate.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvarro/counter.hpp"
#include "kelvarro/joinable_queue.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/prompt.hpp"
#include "kelvarro/run_times.hpp"
#include "kelvarro/settings.hpp"
#include "marrik/ap.hpp"
#include "marrik/controller.hpp"
#include "marrik/ordered_map.hpp"
#include "marrik/nexar.hpp"
#include "marrik/wlc_session.hpp"

namespace kelvarro {

class IniFile;
struct PollRun;

// What the command line hands to the poller, plus the seams tests use to replace the
// terminal, the clock and the routing table.
struct KelvarroOptions {
  std::string configfile = "config.ini";
  bool cli_logging = false;
  bool genconf = false;
  bool logtofile = true;
  Text logfile{};  // names the log file in place of the dated name

  Prompter* prompter = nullptr;  // the terminal when not set
  std::function<std::chrono::system_clock::time_point()> clock{};  // system clock when not set
  std::string route_table = "/proc/net/route";
  // Tests stop after the settings were read and derived.
  bool settings_only = false;
};

// An export item: the poll document's file path and its whole text.
using ExportItem = std::pair<std::string, std::string>;

class Kelvarro : public RunSettings, public ExportSettings {
 public:
  explicit Kelvarro(KelvarroOptions options = {});
  Kelvarro(const Kelvarro&) = delete;
  Kelvarro& operator=(const Kelvarro&) = delete;

  // Start-up steps, in the order the constructor runs them.
  void generate_configs();  // copies the packaged defaults; always ends the program
  void readconf();
  void parseaplistcsv(const std::vector<std::string>& lines);
  void set_logging();
  void set_transfer();
  void expand_cmdlists();
  void set_outpath();

  // The run: banner, workers, the controllers fed in, the waits, the summary.
  void run();
  // Worker bodies; they never return.
  [[noreturn]] void proc_wlcs();
  [[noreturn]] void proc_aps();

  // Settings map and controllers.
  ConfigData config_data;

  // Queues and counters shared by the run's threads.
  JoinableQueue<std::shared_ptr<marrik::Controller>> q_wlc;
  JoinableQueue<std::shared_ptr<marrik::Ap>> q_ap_in;
  JoinableQueue<ExportItem> q_dx;
  Counter stats;
  Counter error_stats;

  // Run environment.
  RunInstant current_time;
  std::string time_format;
  std::string current_time_str;
  std::string current_date_str;
  std::string current_time_iso;
  Text local_addr;
  std::string logfile_name;
  std::string outputpath;
  std::vector<std::string> cmdlist_wlc_list, cmdlist_nexar_list, cmdlist_vorsk_list, cmdlist_tillo_list,
      cmdlist_tillo_qca_list, cmdlist_tillo_bcm_list;
  marrik::OrderedMap<std::string, std::vector<std::string>> ram_mapping;
  std::vector<std::string> dfs_tracecmds_vorsk, dfs_tracecmds_tillo;

  Logger& log;

 private:
  void import_ap_list(const IniFile& ini);
  void import_ap_csv(const IniFile& ini);
  void read_controller_section(const IniFile& ini, const std::string& section);
  void read_data_export(const IniFile& ini);
  void set_times();
  void read_ap_mapping();
  void read_dfs_tracecmds();
  void print_setting(const std::string& label, const std::string& value) const;
  void process_controller(const std::shared_ptr<marrik::Controller>& entry);
  void process_nexar(const std::shared_ptr<marrik::Nexar>& nexar);
  void process_wlc(const std::shared_ptr<marrik::Wlc>& wlc);
  void upload_from_wlc(marrik::WlcSession& session, const std::string& datatype, const std::string& filename,
                       std::string& answer);
  void collect_ap_crash_files(marrik::WlcSession& session, marrik::Wlc& wlc);
  void backup_wlc_config(marrik::WlcSession& session, marrik::Wlc& wlc);
  void process_ap(const std::shared_ptr<marrik::Ap>& ap);
  PollRun poll_run();
  // The trace of a failure, printed on standard output at debug level.
  void print_trace(const std::string& where, const std::exception& e) const;

  KelvarroOptions options_;
  TerminalPrompter terminal_;
};

}  // namespace kelvarro
