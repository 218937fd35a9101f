// The kinds of AP the poller tells apart, and what each kind means for the stages: which
// command list it is polled with, which flow its event and DFS stages take, and whether
// the Vorsk-only checks apply. The kind is learned from the AP's own "aptype" word
// when its session reads the model; one table says everything that follows from it, so
// no stage compares the word by hand.
// Threading: the table is constant; use it from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "kelvarro/run_environment.hpp"

namespace kelvarro {

enum class ApKind { vorsk, tillo, tillo_qca, tillo_bcm };

// How a stage works on an AP of one kind.
enum class ApFlow { vorsk, tillo };

struct ApKindInfo {
  ApKind kind;
  std::string_view word;  // the record's aptype, as documents and file names show it
  // The poll's command list in the run environment.
  std::vector<std::string> RunEnvironment::*commands;
  // Tillo software lists its core files, Vorsk software its flash.
  ApFlow event_flow;
  // Only the "tillo" kind lists and uploads traces through the spectrum test; the
  // radio-chip kinds work on their RAM file system as Vorsk APs do.
  ApFlow dfs_flow;
  // The poll turns the CAPWAP console CLI on first (Vorsk software).
  bool capwap_console;
  // The flash and certificate checks are for Vorsk software only.
  bool vorsk_checks;
};

// The kind of an aptype word. An AP whose word is none of the four (or not known) is
// treated as Vorsk software, as the poll and the stages always have.
const ApKindInfo& ap_kind(const base::Text& aptype);

}  // namespace kelvarro
