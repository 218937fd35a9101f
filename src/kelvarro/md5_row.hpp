// One verified image file of one AP: a row of the run's MD5 report and a reading for
// the run's digest tally.
#pragma once

#include <optional>
#include <string>

#include "base/text.hpp"

namespace kelvarro {

struct Md5Row {
  std::string ap_name;              // the AP's prompt name
  std::string ap_type;              // its part number
  std::optional<double> ap_uptime;  // days
  std::string filename;             // the file id: family word, "_", full file name
  base::Text md5_hash;              // absent: the AP could not compute it
  std::optional<bool> is_good;      // absent: no digest, or none expected
  std::optional<bool> is_zero_bytes;
  base::Text md5_error;             // why the AP could not compute it

  bool operator==(const Md5Row&) const = default;
};

}  // namespace kelvarro
