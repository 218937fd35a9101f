// Import of statically listed APs; see inventory_import.hpp.
#include "kelvarro/inventory_import.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "base/console.hpp"
#include "kelvarro/csv_reader.hpp"
#include "kelvarro/startup_error.hpp"
#include "marrik/record_error.hpp"

namespace kelvarro {
namespace {

// A faulty CSV line; its text is logged and counted as the error's key.
class CsvLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The access mode of imported APs: ap_mode of the General section in lower case, ssh
// when it is not set. A mode no session knows would fail every imported AP.
std::string imported_ap_mode(const ConfigData& config) {
  // This StartupError is not tied to one AP: import_ap_list calls this before its loop and
  // parseaplistcsv outside its per-record try, so a bad mode ends the import instead of being
  // counted as a failed line.
  Text text = config.text("ap_mode");
  if (!base::given(text)) return "ssh";
  if (auto mode = read_access_mode(*text)) return *mode;
  throw StartupError(config.where("ap_mode") + "'" + *text + "' is not an access mode (telnet or ssh)");
}

// Binary mode passes the line ends to the CSV reader exactly as they stand in the file.
std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

void import_ap_list(const IniFile& ini, const ConfigData& config_data, Logger& log, ImportedAps& out) {
  log.debug("Found static AP info in config file: importing data...");
  const std::string mode = imported_ap_mode(config_data);
  for (const std::string& name : ini.keys("AP-List")) {
    std::string addr = ini.get("AP-List", name).value_or("");
    if (base::split(addr, ".").size() != 4) continue;  // IPv6 or not a dotted address
    auto ap = std::make_shared<marrik::Ap>(marrik::ApParams{.hostname = name,
                                                           .ipaddr = addr,
                                                           .basemac = "",
                                                           .ethmac = "",
                                                           .mode = mode,
                                                           .ap_user = config_data.text("ap_user"),
                                                           .ap_pasw = config_data.text("ap_pasw"),
                                                           .ap_enable = config_data.text("ap_enable")});
    log.debug("AP details: " + ap->dumpdetails_text());
    // aps and origins grow in step, so the origin at an index belongs to the AP at the same index.
    // The move comes last because the debug line above still reads `ap`.
    out.aps.push_back(std::move(ap));
    out.origins.push_back("[AP-List] line " + std::to_string(ini.line_of("AP-List", name)));
    ++out.listed;
    ++out.rows;
  }
}

// The keys are free labels that only appear in the log; the values are the paths. A path that is
// not a regular file is a warning, adds nothing to the failures, and the next entry is still
// tried.
void import_ap_csv(const IniFile& ini, const ConfigData& config, Logger& log, ImportedAps& out) {
  for (const std::string& label : ini.keys("AP-CSV")) {
    std::string path = ini.get("AP-CSV", label).value_or("");
    log.info("Found import csv file in config: " + label + " - " + path);
    if (std::filesystem::is_regular_file(path)) {
      parseaplistcsv(read_text(path), path, config, log, out);
    } else {
      log.warning("File not found (" + path + "), skip import");
    }
  }
}

// Columns are found by header name, so their order is free and extra ones are ignored. Each later
// record then ends as an imported AP, a filtered-out row or a failure.
void parseaplistcsv(std::string_view text, const std::string& source, const ConfigData& config_data, Logger& log,
                    ImportedAps& out) {
  base::print_line("Processing CSV file.");
  const std::vector<CsvRecord> records = read_csv(text);
  if (records.empty()) return;
  // Without a readable header no column can be found, so the whole text becomes one failure and
  // rows stays as it was.
  if (records[0].error) {
    const std::string what = source + " line 1: " + *records[0].error;
    log.critical("Error importing APs from CSV: " + what);
    out.failures.push_back(what);
    return;
  }

  std::unordered_map<std::string, std::size_t> column;
  const std::vector<std::string>& header = records[0].fields;
  // Names are stripped, so " IPADDRESS_ADDRESS" still matches, but case counts. If a name occurs
  // twice, the later position wins.
  for (std::size_t i = 0; i < header.size(); ++i) column[base::strip(header[i])] = i;

  const Text mode = imported_ap_mode(config_data);
  Text ap_pasw = config_data.text("ap_pasw");
  Text ap_enable = config_data.text("ap_enable");
  if (!ap_enable) ap_enable = ap_pasw;

  // The try sits inside the loop so that one bad record costs only itself.
  for (std::size_t n = 1; n < records.size(); ++n) {
    try {
      const CsvRecord& record = records[n];
      if (record.error) throw CsvLineError(source + " line " + std::to_string(record.line) + ": " + *record.error);
      const std::vector<std::string>& fields = record.fields;
      auto field = [&](const std::string& name) {
        auto it = column.find(name);
        if (it == column.end()) throw CsvLineError("missing column in CSV header: " + name);
        // With APLOCATION at index 7, a line of 7 fields fails here (7 >= 7), while one of 8
        // passes.
        if (it->second >= fields.size()) throw CsvLineError("CSV line has too few fields for column " + name);
        return base::strip(fields[it->second]);
      };
      // All four fields are read before the location filter, so a short line is a failure even if
      // its location would have been filtered out.
      std::string name = field("LRADNAME");
      std::string addr = field("IPADDRESS_ADDRESS");
      std::string ethmac = field("ETHERNETMAC");
      std::string location = field("APLOCATION");
      // With the filter on, this starts false and one exact match in loc_list turns it true; an
      // empty list then imports nothing.
      bool wanted = !config_data.loc_filter;
      for (const auto& loc : config_data.loc_list) wanted = wanted || loc == location;
      if (wanted) {
        out.aps.push_back(std::make_shared<marrik::Ap>(marrik::ApParams{.hostname = name,
                                                                  .ipaddr = addr,
                                                                  .ethmac = ethmac,
                                                                  .mode = mode,
                                                                  .ap_user = config_data.text("ap_user"),
                                                                  .ap_pasw = ap_pasw,
                                                                  .ap_enable = ap_enable,
                                                                  .location = location}));
        out.origins.push_back(source + " line " + std::to_string(record.line));
      }
    } catch (const std::exception& e) {
      log.critical(std::string("Error importing APs from CSV: ") + e.what());
      out.failures.emplace_back(e.what());
    }
    // Outside the try, so it counts every record after the header: with 3 imported, 1 filtered out
    // and 1 failed, rows grows by 5.
    ++out.rows;
  }
}

}  // namespace kelvarro
