// `kelvarro --check`: reads everything a run would read at start-up (the settings file,
// the command lists, the AP mapping, the DFS trace commands when that stage is on, the
// CSV imports, the known-hosts file) and lists the devices the run would contact. It
// contacts nothing, asks nothing at the terminal and writes nothing: no log, no data
// folder, no run lock.
#pragma once

#include <string>
#include <vector>

namespace kelvarro {

// Prints the settings warnings and the errors on standard error, the devices and what a
// run would ask for on standard output. Returns the exit status: 0 when a run could
// start with these settings (warnings allowed), 1 when it would stop or fail at once.
// `only` holds the run's --only patterns: the devices listed are those they choose.
int check_settings(const std::string& configfile, const std::vector<std::string>& only = {});

// `kelvarro --worker --check`: reads the settings as a worker reads them (the broker
// connection and its password, the sites served, the key file and its keys, the TLS
// files, the credentials of each section) and says what the worker would use. Returns
// 1 where a worker would refuse to start (a worker service has nobody to answer a
// prompt, so a credential it would ask for counts), 0 otherwise.
int check_worker_settings(const std::string& configfile);

}  // namespace kelvarro
