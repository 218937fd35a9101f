// The settings check; see settings_check.hpp.
#include "kelvarro/settings_check.hpp"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include "base/secret_mask.hpp"
#include "base/text.hpp"
#include "kelvarro/device_selection.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/prompt.hpp"
#include "kelvarro/run_environment.hpp"
#include "kelvarro/settings_loader.hpp"
#include "kelvarro/startup_error.hpp"
#include "marrik/controller.hpp"

namespace kelvarro {
namespace {

// Stands in for the terminal: nothing is asked (a check may run where nobody can
// answer), what a run would ask for is noted and an empty answer given.
class NotedPrompts : public Prompter {
 public:
  // Both checks hand this to the settings loader in place of a real prompter. The flag argument is
  // ignored, since nothing is typed that would need it.
  std::string ask(const std::string& text, bool) override {
    // "Please specify the WLC username (WLC-north): " is noted as
    // "WLC username (WLC-north)".
    std::string what = base::join(base::split_words(text), " ");
    // The prefix is 19 characters long, its trailing space included, so the erase leaves the text
    // starting at "WLC". Change both together.
    if (what.starts_with("Please specify the ")) what.erase(0, 19);
    // Rejoining the words dropped the prompt's trailing space, so the colon is now the last
    // character and can be found here.
    if (what.ends_with(":")) what.pop_back();
    asked.push_back(what);
    return "";
  }
  // Kept in the order asked, repeats included. A run's check only lists these; a worker's check
  // turns each into an error.
  std::vector<std::string> asked;
};

// One row of the device table, with its fields already in the form shown. `source` is the section
// or the list line that gave the device, and may be empty.
struct DeviceLine {
  std::string name, address, kind, transport, source;
};

// Mode "ssh" with port 22 gives "ssh/22"; with neither set the result is "no mode".
std::string transport(const base::Text& mode, std::optional<int> port) {
  return mode.value_or("no mode") + (port ? "/" + std::to_string(*port) : "");
}

// Names come from the file and from inventory exports; the terminal gets no controls
// and each device keeps to its line.
void print_devices(const std::vector<DeviceLine>& devices) {
  // Widths of the four padded columns. The source comes last and needs no padding, so it has no
  // width here.
  std::size_t w[4] = {0, 0, 0, 0};
  // The cleaned copies are made first, so that the widths are measured on the text that is printed
  // and not on the raw names.
  std::vector<DeviceLine> shown;
  for (const DeviceLine& d : devices)
    shown.push_back({base::replace_control_chars(d.name), base::replace_control_chars(d.address), d.kind,
                     d.transport, base::replace_control_chars(d.source)});
  for (const DeviceLine& d : shown) {
    w[0] = std::max(w[0], base::char_count(d.name));
    w[1] = std::max(w[1], base::char_count(d.address));
    w[2] = std::max(w[2], base::char_count(d.kind));
    w[3] = std::max(w[3], base::char_count(d.transport));
  }
  for (const DeviceLine& d : shown)
    std::cout << "  " << base::pad_right(d.name, w[0]) << "  " << base::pad_right(d.address, w[1]) << "  "
              << base::pad_right(d.kind, w[2]) << "  " << base::pad_right(d.transport, w[3]) << "  " << d.source
              << "\n";
}

// Adds a plain "s" for any number but 1: "0 errors", "1 error", "2 errors". The word must form its
// plural that way.
std::string count(std::size_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// A known-hosts file that exists must be readable; a missing one is created by the
// first run that records a key.
std::optional<std::string> known_hosts_problem(const std::string& path) {
  // With an error code passed, a missing file comes back as a status instead of an exception.
  // Links are followed, so a link to a regular file is accepted.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return std::nullopt;
  if (!std::filesystem::is_regular_file(status)) return "known-hosts file \"" + path + "\" is not a file";
  // Tested after the file type, so that a folder is reported as not being a file whatever its
  // permissions are.
  if (::access(path.c_str(), R_OK) != 0) return "known-hosts file \"" + path + "\" cannot be read";
  return std::nullopt;
}

// The errors a check found, each shown on standard error as it is found, and its last
// line with the counts and the status it ends with.
struct Findings {
  // Holds the texts as they were given, unmasked; masking happens only on printing. The final line
  // uses just their number.
  std::vector<std::string> errors;
  void error(const std::string& what) {
    errors.push_back(what);
    std::cerr << "ERROR: " << base::mask_secrets(what) << "\n" << std::flush;
  }
  // `counted`: what comes before the warnings in the last line ("4 devices, "), if anything.
  int finish(const std::string& counted, std::size_t warnings) const {
    // With one warning and two errors after "4 devices, " this prints "Check failed: 4 devices, 1
    // warning, 2 errors".
    std::cout << "Check " << (errors.empty() ? "passed" : "failed") << ": " << counted << count(warnings, "warning")
              << ", " << count(errors.size(), "error") << "\n"
              << std::flush;
    // Warnings are counted in the line above but leave the status at 0.
    return errors.empty() ? 0 : 1;
  }
};

}  // namespace

// A failure to load the settings or to build the device selection ends the check at once, because
// the later steps need both. Other errors are collected and the check goes on, so one call can
// report several.
int check_settings(const std::string& configfile, const std::vector<std::string>& only) {
  NotedPrompts prompts;
  Settings settings;
  Findings findings;
  auto error = [&findings](const std::string& what) { findings.error(what); };
  // Reads the warnings when called, not when defined. If loading threw, `settings` still has its
  // defaults and the count is 0.
  auto finish = [&](std::size_t devices) { return findings.finish(count(devices, "device") + ", ", settings.warnings.size()); };

  std::cout << "Checking " << configfile << " (nothing is contacted, asked or written)\n" << std::flush;
  try {
    settings = load_settings(configfile, prompts, program_logger());
  } catch (const StartupError& e) {
    error(e.what());
    return finish(0);
  }

  // What the run environment reads, without its logging, folders and addresses.
  RunEnvironment env;
  // The try block is inside the loop, so a step that fails does not keep the next ones from
  // running and reporting their own errors.
  for (auto step : {&read_ap_mapping, &read_dfs_tracecmds, &expand_cmdlists}) {
    try {
      step(settings, env);
    } catch (const StartupError& e) {
      error(e.what());
    }
  }
  if (settings.ssh_host_key_policy != "off")
    if (auto problem = known_hosts_problem(settings.ssh_known_hosts)) error(*problem);
  for (const std::string& failure : settings.imported_aps.failures) error("AP import: " + failure);

  // The devices --only patterns choose, as the run would choose them.
  std::optional<DeviceSelection> selection;
  // The optional lets the constructor throw inside the try block while the selection stays usable
  // after it.
  try {
    selection.emplace(only, settings, program_logger());
  } catch (const StartupError& e) {
    error(e.what());
    return finish(0);
  }

  std::vector<DeviceLine> devices;
  // Must get exactly one entry for each controller left out, as the number of controllers
  // contacted is worked out below by subtracting its size.
  std::vector<std::string> passed_over;
  for (const auto& [name, record] : settings.config_data.wlcs) {
    const std::string* given = settings.config_data.wlc_sections.find(name);
    const std::string section = "[" + (given ? *given : name) + "]";
    // An empty pointer has to be ruled out before the generation is read.
    if (!record) {
      passed_over.push_back(section + " (wlc_type is not set: no controller is polled)");
    } else if (record->generation == 0) {
      passed_over.push_back(section + " (inactive: its active key is empty)");
    } else {
      const auto work = selection->controller_work(record.get());
      if (work == DeviceSelection::ControllerWork::none) {
        passed_over.push_back(section + " (not chosen by --only)");
        continue;
      }
      // This text stands for an absent address. The controller is still added to the list and
      // counted as a device, but the error makes the check end with 1.
      if (record->ipaddr == "missing_wlc_ipaddr")
        error(section + " has no ipaddr: the run would fail to connect to it");
      // The port shown is the one port_rule gives for the record's port and mode, not the port
      // field itself.
      devices.push_back({name, record->ipaddr, "controller gen " + std::to_string(record->generation),
                         transport(record->mode, marrik::port_rule(record->port, record->mode)),
                         work == DeviceSelection::ControllerWork::ap_listing ? section + " (AP listing only)"
                                                                               : section});
    }
  }
  const ImportedAps& imported = settings.imported_aps;
  // Goes by index because `origins` runs parallel to `aps`. An AP not chosen is dropped without a
  // note, which keeps `passed_over` to controllers.
  for (std::size_t i = 0; i < imported.aps.size(); ++i) {
    const marrik::Ap& ap = *imported.aps[i];
    if (!selection->imported_ap_chosen(ap)) continue;
    devices.push_back({ap.hostname, ap.ipaddr, "AP", transport(ap.mode, ap.port),
                       i < imported.origins.size() ? imported.origins[i] : ""});
  }

  std::cout << "Devices the run would contact:" << (devices.empty() ? " none" : "") << "\n";
  print_devices(devices);
  // Five controllers with two passed over leave three. The APs those three list are unknown here,
  // so the device count in the last line does not include them.
  const std::size_t controllers = settings.config_data.wlcs.size() - passed_over.size();
  if (controllers > 0) std::cout << "  and the APs the controllers list, learned when the run contacts them\n";
  if (!passed_over.empty()) std::cout << "Not contacted: " << base::join(passed_over, ", ") << "\n";
  if (!prompts.asked.empty())
    std::cout << "Asked at start-up (not by --check): " << base::join(prompts.asked, "; ") << "\n";
  if (settings.dx_enable)
    std::cout << "Poll documents exported to " << settings.dx_srv_addr << ":" << settings.dx_srv_port
              << (settings.dx_tls ? " over TLS" : "") << ", queue " << settings.dx_queue
              << " (not contacted by --check)\n";
  return finish(devices.size());
}

// Once the settings have loaded, nothing ends this check early: a missing broker password or a
// noted prompt is recorded as an error and the report continues to the credentials.
int check_worker_settings(const std::string& configfile) {
  NotedPrompts prompts;
  Settings settings;
  Findings findings;
  auto error = [&findings](const std::string& what) { findings.error(what); };
  auto finish = [&] { return findings.finish("", settings.warnings.size()); };

  std::cout << "Checking " << configfile << " as a worker reads it (nothing is contacted, asked or written)\n"
            << std::flush;
  try {
    settings = load_settings(configfile, prompts, program_logger(), true, SettingsRole::worker);
  } catch (const StartupError& e) {
    error(e.what());
    return finish();
  }
  std::cout << "Broker: " << settings.dx_srv_addr << ":" << settings.dx_srv_port
            << (settings.dx_tls ? " over TLS" : "") << ", user " << settings.dx_srv_user << "\n";
  if (!settings.dx_srv_pasw)
    error(configfile + ": [DataExport] dx_srv_pasw is not set (a worker logs in to the broker)");
  std::cout << "Sites served: " << base::join(settings.sites, ", ") << " (their keys in " << settings.key_file
            << ")\n";
  // Unlike in a run's check, one noted prompt is enough to make the status 1.
  for (const std::string& asked : prompts.asked)
    error("asked at start-up: " + asked + ": a worker service has nobody to answer; write it in " + configfile +
          " or leave the section inactive (active =)");

  // What the jobs of each section log in with; a section's credentials fall back on
  // [General] as a run's do.
  auto named = [](std::initializer_list<std::pair<const char*, const base::Text*>> fields) {
    // Only key names are printed, never the values. With just wlc_user given, a section shows
    // "wlc_user (not set: wlc_pasw, ap_user, ap_pasw)"; with nothing given it starts with "none".
    std::vector<std::string> set, missing;
    for (const auto& [name, value] : fields) (base::given(*value) ? set : missing).push_back(name);
    return (set.empty() ? std::string("none") : base::join(set, ", ")) +
           (missing.empty() ? "" : " (not set: " + base::join(missing, ", ") + ")");
  };
  std::cout << "Credentials:\n";
  for (const auto& [name, record] : settings.config_data.wlcs) {
    const std::string* given = settings.config_data.wlc_sections.find(name);
    const std::string section = "[" + (given ? *given : name) + "]";
    // Shown in the list but not recorded as an error, so it does not change the status.
    if (!record) {
      std::cout << "  " << section << ": none (wlc_type is not set: its controller jobs fail)\n";
      continue;
    }
    std::cout << "  " << section << ": "
              << named({{"wlc_user", &record->username},
                        {"wlc_pasw", &record->password},
                        {"ap_user", &record->ap_user},
                        {"ap_pasw", &record->ap_pasw}})
              << "\n";
  }
  // Named copies are needed because `named` takes pointers, and text() returns its result by
  // value.
  const base::Text ap_user = settings.config_data.text("ap_user"), ap_pasw = settings.config_data.text("ap_pasw");
  std::cout << "  [General] (the APs a run's settings file lists): "
            << named({{"ap_user", &ap_user}, {"ap_pasw", &ap_pasw}}) << "\n";
  return finish();
}

}  // namespace kelvarro
