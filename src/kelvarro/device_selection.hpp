// Which devices a run works on when the command line limits it with --only patterns.
// A pattern is a shell pattern (fnmatch(3): *, ?, [...]) matched against whole names.
//
// - A controller is chosen when a pattern matches its section name ("WLC-north") or
//   its controller name ("north"); a chosen controller gets its whole work and all the
//   APs it lists are chosen.
// - An AP (listed in the settings file, imported from CSV, or listed by a controller)
//   is chosen when a pattern matches its name, or its controller is chosen. Names from
//   the AP-List section are compared without regard to case, since the settings reader
//   keeps them in lower case; every other comparison is case-sensitive.
// - A pattern that matches no controller and no AP of the settings file can only name
//   APs that controllers list: the active controllers that are not chosen are then
//   asked for their AP listing and nothing else. Without such a pattern they are not
//   contacted at all.
//
// Without patterns every device is chosen, as in a run without --only.
// Threading: built on the main thread before any worker starts; then every member may
// be used from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kelvarro/logger.hpp"
#include "kelvarro/settings.hpp"
#include "marrik/ap.hpp"
#include "marrik/controller.hpp"

namespace kelvarro {

// Whether the shell pattern matches the whole name.
bool pattern_matches(const std::string& pattern, const std::string& name, bool ignore_case = false);

class DeviceSelection {
 public:
  enum class ControllerWork {
    none,        // not contacted
    ap_listing,  // logged in for its AP listing only: no poll, uploads or backups
    whole,       // everything the settings ask for
  };

  // Every device.
  DeviceSelection() = default;
  // Throws StartupError when a pattern matches no controller and no AP of the settings
  // file while no active controller could list APs for it to match. A pattern that
  // names only controllers that are not active is warned about in `log`.
  DeviceSelection(std::vector<std::string> patterns, const Settings& settings, Logger& log);
  DeviceSelection(const DeviceSelection&) = delete;
  DeviceSelection& operator=(const DeviceSelection&) = delete;

  const std::vector<std::string>& patterns() const { return patterns_; }

  // A controller of the settings (an entry of config_data.wlcs); an entry without a
  // record or not active gets none.
  ControllerWork controller_work(const marrik::Controller* controller) const;
  // An AP of the settings file (an entry of imported_aps.aps).
  bool imported_ap_chosen(const marrik::Ap& ap) const;
  // An AP that `controller` listed under `name`; the patterns the name matches count
  // as having matched a device.
  bool listed_ap_chosen(const std::string& name, const marrik::Controller& controller);
  // The patterns that have matched no device so far, in command-line order.
  std::vector<std::string> unmatched() const;

 private:
  std::vector<std::string> patterns_;
  std::set<const marrik::Controller*> chosen_controllers_;
  std::set<const marrik::Ap*> chosen_aps_;
  // Some pattern matched nothing of the settings: unchosen controllers list their APs.
  bool list_unchosen_ = false;
  mutable std::mutex mutex_;
  std::vector<bool> matched_;  // per pattern; guarded by mutex_
};

}  // namespace kelvarro
