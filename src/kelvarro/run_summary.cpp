// The run's summary; see run_summary.hpp.
#include "kelvarro/run_summary.hpp"

#include "base/secret_mask.hpp"
#include "base/text.hpp"

namespace kelvarro {

namespace {

// Builds the end-of-run summary as one string for the caller to print. run_summary() writes the
// three AP counters and then appends summary_errors(), which also works alone, so both forms share
// the same error section.
const std::string kRule(60, '=');

}  // namespace

std::string run_summary(const Counter& stats, const Counter& error_stats) {
  using base::pad_right;
  std::string out = kRule + "\n Summary\n" + kRule + "\n";
  out += pad_right("Total APs", 20) + ": " + std::to_string(stats.get(kApTotCount)) + "\n";
  out += pad_right("Processed APs", 20) + ": " + std::to_string(stats.get(kApProcCount)) + "\n";
  out += pad_right("Failed APs", 20) + ": " + std::to_string(stats.get(kApFailCount)) + "\n";
  return out + summary_errors(error_stats);
}

std::string summary_errors(const Counter& error_stats) {
  using base::pad_right;
  std::string out = kRule + "\n Errors\n" + kRule + "\n";
  const auto errors = error_stats.most_common();
  std::size_t shown = 0;
  for (const auto& [key, count] : errors) {
    // Compares the count before this entry: entries 1 to 100 see 0 to 99 and are printed, the
    // 101st sees 100 and stops.
    if (shown++ == kSummaryErrorLines) break;
    // Keys quote device error texts, which may hold a device's terminal controls.
    out += pad_right(base::replace_control_chars(base::mask_secrets(key)), 40) + ": " + std::to_string(count) + "\n";
  }
  // With 130 distinct errors this reports 30 more; with exactly 100 nothing was left out and no
  // line is added.
  if (errors.size() > kSummaryErrorLines)
    out += "... and " + std::to_string(errors.size() - kSummaryErrorLines) +
           " more error lines (run report and log have all)\n";
  return out + kRule + "\n";
}

}  // namespace kelvarro
