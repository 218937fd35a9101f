// The MD5 database; see md5_database.hpp. (Being built: loads and saves nothing yet.)
#include "kelvarro/md5_database.hpp"

namespace kelvarro {

Md5Database ap_md5_json_in(const std::string&) { return {}; }

void ap_md5_json_out(const Md5Tally&, Md5Database&, const RunEnvironment&, Counter&, Logger&, const std::string&) {}

}  // namespace kelvarro
