// The steps of the flash check stage (ap_check_fs, declared in ap_stage.hpp): the fsck
// runs and the image re-download, and the pause between fsck runs. The parsers of what
// the AP prints are in fs_check_output.hpp.
#pragma once

#include <chrono>

#include "kelvarro/ap_stage.hpp"

namespace kelvarro {

// What the fsck runs found, merged into the check record under the same names.
struct FsckRuns {
  bool fsck_fail = false;       // a run failed and it was not a busy abort on the first failure
  long fsck_attempts = 0;       // failing runs
  bool fsck_recovered = false;  // a run after failures came out clean
  bool fsck_busy = false;       // the first failing run was aborted as busy; the runs stopped there
};

// Runs "fsck flash:" up to `tries` times, judging each run by the one before, with log lines and
// counters, and a pause after each run that is followed by another or that failed
// (four failing runs make four pauses).
FsckRuns ap_run_fsck(ApContext& c, int tries = 4);

// Has the AP download its image again ("test capwap image capwap"); counts "AP FSCK
// recover" once the command has come back.
void ap_recover_fs(ApContext& c);

inline constexpr std::chrono::seconds kFsckPause{2};

}  // namespace kelvarro
