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
  // The run time of the last run that learned digests.
  base::Text last_update;
  // The loaded file's members in their order. "md5_data" and "last_update" are written
  // from the fields above (a "last_update" that is not a text stays as read until a run
  // learns); any other member holds its value as read, in the file's JSON layout, and is
  // written back unchanged. A new database has none: "md5_data" then comes first and
  // "last_update" after it.
  base::OrderedMap<std::string, std::string> members;
};

// The digests seen in this run: file id to digest (absent for a failed reading) to
// count, both levels in first-seen order. Only the MD5 writer changes it.
struct Md5Tally {
  base::OrderedMap<std::string, base::OrderedMap<base::Text, long>> counts;
};

// The database file in the working folder.
inline const std::string kMd5DatabaseFile = "ap_md5_db.json";

// Loads the database; a missing file gives an empty one. A file that cannot be read, is
// not JSON, has no "md5_data" object or holds an entry there that is neither a text nor
// null stops the start-up (StartupError naming the file) and is left untouched.
Md5Database ap_md5_json_in(Logger& log, const std::string& path = kMd5DatabaseFile);

// Reads the text of a database file. Throws StartupError naming the file, as
// ap_md5_json_in does.
Md5Database parse_database(const std::string& path, const std::string& text);

// Learns the expected digests from the tally, writes the JSON report into the output
// folder and saves the database (keeping the previous one as its backup). The save
// takes the database's lock, reads the file again and sets over it only what the
// tally learned, so what other runs saved meanwhile is kept; `db` is then what was
// saved. A failed save is logged and counted; the previous database stays in place.
void ap_md5_json_out(const Md5Tally& tally, Md5Database& db, const RunEnvironment& env, Counter& error_stats,
                     Logger& log, const std::string& path = kMd5DatabaseFile);

}  // namespace kelvarro
