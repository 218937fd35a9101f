// The run's device selection by --only patterns; see device_selection.hpp.
#include "kelvarro/device_selection.hpp"

#include <fnmatch.h>

#include "base/text.hpp"
#include "kelvarro/startup_error.hpp"

namespace kelvarro {

// Resolves the patterns against the settings once, in the constructor, into sets of chosen
// controller and AP addresses and a matched flag per pattern. Later queries look up these sets,
// while names that controllers list are matched as they arrive and may set further flags, so
// unmatched() can shrink until the last listing is in.
bool pattern_matches(const std::string& pattern, const std::string& name, bool ignore_case) {
  // No FNM_PATHNAME or FNM_PERIOD: a "/" or a leading "." in a device name is an
  // ordinary character that "*" and "?" stand for.
  return ::fnmatch(pattern.c_str(), name.c_str(), ignore_case ? FNM_CASEFOLD : 0) == 0;
}

namespace {

bool active(const marrik::Controller* c) { return c && c->generation != 0; }

}  // namespace

// patterns_ is declared before matched_, so the size comes from the filled member, not the
// moved-from parameter.
DeviceSelection::DeviceSelection(std::vector<std::string> patterns, const Settings& settings, Logger& log)
    : patterns_(std::move(patterns)), matched_(patterns_.size(), false) {
  const ConfigData& config = settings.config_data;
  bool any_active = false;
  std::vector<std::string> inactive_only;  // patterns that name only controllers not active
  for (std::size_t i = 0; i < patterns_.size(); ++i) {
    const std::string& pattern = patterns_[i];
    bool contacted = false;  // it chose a device the run contacts
    for (const auto& [name, record] : config.wlcs) {
      const std::string* section = config.wlc_sections.find(name);
      if (!pattern_matches(pattern, name) && !(section && pattern_matches(pattern, *section))) continue;
      // Set before the active check, so a pattern naming just an inactive controller ends in the
      // warning below and does not make unchosen controllers list their APs.
      matched_[i] = true;
      if (!active(record.get())) continue;
      chosen_controllers_.insert(record.get());
      contacted = true;
    }
    const ImportedAps& imported = settings.imported_aps;
    for (std::size_t n = 0; n < imported.aps.size(); ++n) {
      const marrik::Ap& ap = *imported.aps[n];
      // With listed at 2, entries 0 and 1 ignore case and entry 2 onwards does not.
      if (!pattern_matches(pattern, ap.hostname, n < imported.listed)) continue;
      matched_[i] = true;
      chosen_aps_.insert(&ap);
      contacted = true;
    }
    if (!matched_[i]) list_unchosen_ = true;
    if (matched_[i] && !contacted) inactive_only.push_back(pattern);
  }
  for (const auto& [name, record] : config.wlcs) any_active = any_active || active(record.get());

  // One unmatched pattern is enough to throw, even when others chose imported APs.
  if (list_unchosen_ && !any_active) {
    std::vector<std::string> named;
    for (const std::string& p : unmatched()) named.push_back("--only " + p);
    throw StartupError("No device matches " + base::join(named, ", ") + ": no controller section, controller or AP of " +
                       config.source + " has a matching name, and no active controller can list APs");
  }
  for (const std::string& p : inactive_only)
    log.warning("--only " + p + " names only controllers that are not active; they are not contacted");
}

DeviceSelection::ControllerWork DeviceSelection::controller_work(const marrik::Controller* c) const {
  if (!active(c)) return ControllerWork::none;
  if (patterns_.empty() || chosen_controllers_.contains(c)) return ControllerWork::whole;
  return list_unchosen_ ? ControllerWork::ap_listing : ControllerWork::none;
}

bool DeviceSelection::imported_ap_chosen(const marrik::Ap& ap) const {
  return patterns_.empty() || chosen_aps_.contains(&ap);
}

bool DeviceSelection::listed_ap_chosen(const std::string& name, const marrik::Controller& controller) {
  if (patterns_.empty()) return true;
  // Read without the lock because the set does not change after construction; matched_ does, and
  // its packed bits share bytes even between different patterns.
  bool chosen = chosen_controllers_.contains(&controller);
  std::lock_guard lock(mutex_);
  // No early exit, even for a chosen controller: with "ap1*" and "*-lab", the name "ap1-lab" must
  // flag both, or unmatched() would still report one.
  for (std::size_t i = 0; i < patterns_.size(); ++i) {
    if (!pattern_matches(patterns_[i], name)) continue;
    matched_[i] = true;
    chosen = true;
  }
  return chosen;
}

std::vector<std::string> DeviceSelection::unmatched() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < patterns_.size(); ++i)
    if (!matched_[i]) out.push_back(patterns_[i]);
  return out;
}

}  // namespace kelvarro
