// The AP inventory CSV import. The first input byte picks the General settings that
// shape the import (ap_mode, passwords, the location filter); with the filter on, the
// first line is the list of wanted locations, cut at "|". The rest is the CSV text.
// Every record after the header is counted, as an AP, a failure or a filtered row.
#include <cstdint>
#include <iostream>
#include <streambuf>

#include "base/text.hpp"
#include "fuzz_input.hpp"
#include "kelvarro/inventory_import.hpp"
#include "kelvarro/startup_error.hpp"

namespace {

// The import prints a progress word to the standard output for every file.
struct NullBuffer : std::streambuf {
  int overflow(int c) override { return c; }
};

kelvarro::Logger& quiet_logger() {
  static kelvarro::Logger log;
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Never destroyed: std::cout is flushed at exit, after the function's statics are gone.
  static NullBuffer* const null_buffer = new NullBuffer;
  static bool quiet = [] {
    std::cout.rdbuf(null_buffer);
    quiet_logger().set_configured();  // no destinations: records are dropped
    return true;
  }();
  (void)quiet;

  fuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  kelvarro::ConfigData config;
  config.source = "fuzz.ini";
  static const char* const modes[] = {nullptr, "ssh", "Telnet", "serial"};
  if (const char* mode = modes[choice & 3]) config.values.set("ap_mode", std::string(mode));
  if (choice & 4) config.values.set("ap_pasw", std::string("secret"));
  if (choice & 8) config.values.set("ap_enable", std::string("enable"));
  if (choice & 16) config.values.set("ap_user", std::string("admin"));
  config.loc_filter = choice & 32;
  if (config.loc_filter) config.loc_list = fuzz::cut(in.until('\n'), "|");

  const std::string text(in.rest());
  kelvarro::ImportedAps out;
  try {
    kelvarro::parseaplistcsv(text, "fuzz.csv", config, quiet_logger(), out);
  } catch (const kelvarro::StartupError&) {
    return 0;  // an ap_mode no session knows
  }
  // Every data record is one row, imported or failed; there are never more than lines.
  const long lines = static_cast<long>(base::split_lines(text).size());
  fuzz::check(out.rows <= lines);
  fuzz::check(static_cast<long>(out.aps.size() + out.failures.size()) <= out.rows + 1);
  return 0;
}
