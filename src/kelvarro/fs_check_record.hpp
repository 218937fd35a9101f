// The file-system check record: one per checked AP, built by the flash check and
// written as one row of the run's file-system report. Absent values are written as
// empty fields.
#pragma once

#include <optional>
#include <string>

#include "base/text.hpp"

namespace kelvarro {

struct FsckResult {
  std::string ap_name;                // the AP's prompt name
  std::string ap_type;                // its part number
  std::optional<double> ap_uptime;    // days
  base::Text ap_vorsk_ver;
  bool flash_issue = false;           // any of the three findings below
  std::optional<bool> fs_zero_size;   // absent: no flash entry listed
  std::optional<long long> fs_free_bytes;
  std::optional<bool> fsck_fail;      // absent: fsck not run
  std::optional<bool> fsck_recovered;
  std::optional<long> fsck_attempts;
  std::optional<bool> fsck_busy;
  std::optional<bool> md5_fail;       // absent: MD5 stage skipped or no active image
  std::optional<bool> rcv_trigger;    // on when the image re-download was triggered

  bool operator==(const FsckResult&) const = default;
};

}  // namespace kelvarro
