// The run's summary: counters and error lines, and the cut that keeps a fleet of
// failing devices from printing one line per address.
#include "kelvarro/run_summary.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"

namespace {

using kelvarro::Counter;
using kelvarro::run_summary;

const std::string kRule(60, '=');

std::string head(long total, long processed, long failed) {
  return kRule + "\n Summary\n" + kRule + "\nTotal APs           : " + std::to_string(total) +
         "\nProcessed APs       : " + std::to_string(processed) + "\nFailed APs          : " +
         std::to_string(failed) + "\n" + kRule + "\n Errors\n" + kRule + "\n";
}

TEST(RunSummary, AtMostAHundredErrorLinesTheMostFrequentFirst) {
  for (const int keys : {100, 101, 2500}) {
    SCOPED_TRACE(keys);
    Counter stats, errors;
    stats.add("ap_tot_count", keys);
    stats.add("ap_proc_count", keys);
    stats.add("ap_fail_count", keys);
    // One line per address, each counted once, then one frequent key counted last.
    for (int i = 0; i < keys; ++i) errors.add("AP connection error: 127.1." + std::to_string(i) + ": refused");
    errors.add("AP cmd error: timed out", 7);

    std::string expected = head(keys, keys, keys);
    expected += "AP cmd error: timed out                 : 7\n";
    // Equal counts keep the order in which they were first counted.
    for (int i = 0; i < 99; ++i)
      expected += base::pad_right("AP connection error: 127.1." + std::to_string(i) + ": refused", 40) + ": 1\n";
    if (keys + 1 > 100)
      expected += "... and " + std::to_string(keys + 1 - 100) + " more error lines (run report and log have all)\n";
    EXPECT_EQ(run_summary(stats, errors), expected + kRule + "\n");
  }
}

TEST(RunSummary, KeysArePaddedAndAnEmptyListPrintsNoLine) {
  Counter stats, errors;
  EXPECT_EQ(run_summary(stats, errors), head(0, 0, 0) + kRule + "\n");
  errors.add("WLC connection error");
  EXPECT_EQ(run_summary(stats, errors), head(0, 0, 0) + "WLC connection error                    : 1\n" + kRule + "\n");
}

TEST(RunSummary, ADevicesTerminalControlsInAKeyAreShownAsUnderscores) {
  Counter stats, errors;
  errors.add("AP cmd error: \x1b[2Jap\x15reload");
  EXPECT_EQ(run_summary(stats, errors), head(0, 0, 0) + "AP cmd error: _[2Jap_reload             : 1\n" + kRule + "\n");
}

}  // namespace
