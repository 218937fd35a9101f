// The MD5 database: the expected digest of every image file id, learned from the
// fleet at the end of each run, and the run's tally of the digests seen. Loaded before
// the workers start (`ap_md5_json_in`), read by the AP workers, learned from and saved
// after the waits (`ap_md5_json_out`).
#pragma once

#include <string>

#include "base/ordered_map.hpp"
#include "base/text.hpp"
#include "kelvarro/counter.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/run_environment.hpp"

namespace kelvarro {

struct Md5Database {
  // File id to its expected digest, or absent.
  base::OrderedMap<std::string, base::Text> md5_data;
  base::Text last_update;
  // The file as loaded, so members this program does not know are written back.
  std::string loaded_json;
};

// The digests seen in this run: file id to digest (absent for a failed reading) to
// count, both levels in first-seen order. Only the MD5 writer changes it.
struct Md5Tally {
  base::OrderedMap<std::string, base::OrderedMap<base::Text, long>> counts;
};

// The database file in the working folder.
inline const std::string kMd5DatabaseFile = "ap_md5_db.json";

// Loads the database; a missing file gives an empty one. A file that cannot be read or
// is not a database stops the start-up (StartupError naming the file), untouched.
Md5Database ap_md5_json_in(const std::string& path = kMd5DatabaseFile);

// Learns the expected digests from the tally, writes the JSON report into the output
// folder and saves the database (keeping the previous one as its backup). A failed
// save is logged and counted; the previous database stays in place.
void ap_md5_json_out(const Md5Tally& tally, Md5Database& db, const RunEnvironment& env, Counter& error_stats,
                     Logger& log, const std::string& path = kMd5DatabaseFile);

}  // namespace kelvarro
