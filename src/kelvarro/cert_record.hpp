// The certificate record: one per Vorsk AP whose certificate was read, written as one
// row of the run's certificate report.
#pragma once

#include <optional>
#include <string>

#include "base/date_time.hpp"
#include "base/text.hpp"

namespace kelvarro {

struct ApCertResult {
  std::string ap_name;   // the AP's prompt name
  std::string ap_model;  // its part number
  base::Text ap_cert_type;
  base::Text ap_cert_subject;
  std::optional<base::DateTime> ap_cert_expire;
  std::optional<long> ap_cert_days_to_go;

  bool operator==(const ApCertResult&) const = default;
};

}  // namespace kelvarro
