// The two steps of the MD5 stage (ap_md5_getinfo, ap_stage.hpp) that tests reach on
// their own: one file's verification and the comparison of its digest with the
// database.
#pragma once

#include <optional>
#include <string>

#include "kelvarro/ap_stage.hpp"
#include "kelvarro/md5_row.hpp"

namespace kelvarro {

// Has the AP compute the digest of one file ("flash:/<folder>/<name>") and returns its
// row, judged against the database when a digest was read.
Md5Row get_md5(ApContext& c, const std::string& full_file_name);

struct Md5Verdict {
  std::optional<bool> is_good;        // absent: no expected digest
  std::optional<bool> is_zero_bytes;  // on: differs, and is the empty-input digest
};

// Compares a digest with the file's expected digest. A difference is logged and
// counted ("AP MD5 checksum mismatch", and "AP MD5 zero bytes" for an empty file).
Md5Verdict check_md5(ApContext& c, const std::string& full_file_name, const std::string& digest);

}  // namespace kelvarro
