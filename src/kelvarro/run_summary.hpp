// The summary printed at the end of a run: the AP counters and the error lines, most
// frequent first. A fleet with many failing devices would print one error line per
// address, so the console gets the most frequent lines only; the run report and the
// log keep every one.
#pragma once

#include <cstddef>
#include <string>

#include "kelvarro/counter.hpp"

namespace kelvarro {

// The summary's AP counters: APs worked on, APs known to the run (listed or imported,
// before --only), and APs that failed.
inline const std::string kApProcCount = "ap_proc_count";
inline const std::string kApTotCount = "ap_tot_count";
inline const std::string kApFailCount = "ap_fail_count";

// Error lines the summary prints at most.
inline constexpr std::size_t kSummaryErrorLines = 100;

// The summary's text, rules and line ends included.
std::string run_summary(const Counter& stats, const Counter& error_stats);
// Its error section alone (the lines that make the status say "errors"), with the
// heading and rules as in the whole summary; what a quiet run prints.
std::string summary_errors(const Counter& error_stats);

}  // namespace kelvarro
