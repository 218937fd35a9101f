// The run environment: what start-up prepares from the settings before any worker
// starts (time stamps, local address, log file, output folder, command lists, AP
// mapping, DFS trace commands). A plain value; fixed on the main thread, then read
// by every worker without locks.
#pragma once

#include <string>
#include <vector>

#include "kelvarro/run_times.hpp"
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
};

}  // namespace kelvarro
