// The poller's construction: the start-up sequence in its fixed order.
#include "kelvarro/kelvarro.hpp"

#include <iostream>

#include "kelvarro/ini_file.hpp"
#include "kelvarro/startup_error.hpp"
#include "marrik/text.hpp"

namespace kelvarro {

Kelvarro::Kelvarro(KelvarroOptions options) : log(program_logger()), options_(std::move(options)) {
  if (options_.genconf) generate_configs();
  try {
    readconf();
  } catch (const IniError& e) {
    throw StartupError(e.what());
  }
  // Its errors name the settings file themselves.
  static_cast<RunSettings&>(*this) = derive_run_settings(config_data);
  if (options_.settings_only) return;
  set_times();
  read_ap_mapping();
  read_dfs_tracecmds();
  set_logging();
  set_transfer();
  expand_cmdlists();
  set_outpath();
}

void Kelvarro::set_times() {
  auto now = options_.clock ? options_.clock() : std::chrono::system_clock::now();
  RunTimes t = make_run_times(now, utctime);
  current_time = t.current_time;
  time_format = t.time_format;
  current_time_str = t.current_time_str;
  current_date_str = t.current_date_str;
  current_time_iso = t.current_time_iso;
}

void Kelvarro::print_setting(const std::string& label, const std::string& value) const {
  std::cout << "* " << marrik::pad_right(label, 30) << ": " << value << "\n" << std::flush;
}

}  // namespace kelvarro
