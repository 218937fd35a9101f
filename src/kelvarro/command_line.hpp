// The program's command line: the record of the options of one polling run and the
// parser that fills it. The parser only reads and reports; printing the texts and
// ending the process is left to main, so every outcome can be checked in tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarro {

inline constexpr std::string_view program_version = "Dunmere-3.0";

// Field names follow the long option names. Later repetitions of an option
// overwrite earlier values, except for --only, which adds.
struct CommandLine {
  std::optional<std::string> working_dir;
  std::string config = "config.ini";
  // Raw texts; main reads them with str2bool when they are given.
  std::optional<std::string> feature_dfstrace, feature_event, feature_poller;
  bool debug = false, verbose = false, cli_logging = false;
  // Logging to file is on unless --no-file-logging turns it off.
  bool file_logging = true;
  std::optional<std::string> logfile;
  bool generate_configs = false;
  std::optional<std::string> report;  // the run report's file, in place of report_file
  bool progress = true;               // the progress line on a terminal
  std::optional<long> wait_lock;      // seconds to wait for the working folder's run lock
  bool check = false;                 // check the settings and list the devices; no run
  std::vector<std::string> only;      // --only patterns, every one given, in order
  // Nothing on standard output: console lines go to the log (debug level), the
  // summary's errors to standard error, and there is no progress line.
  bool quiet = false;
  // Serve as a worker: take device work from the broker until stopped.
  bool worker = false;
  // Print a new signing key for the site and exit.
  std::optional<std::string> make_site_key;

  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

struct ParseResult {
  std::optional<CommandLine> args;  // set when the program should go on
  int exit_status = 0;              // when args is empty: 0 after --version or -h, 2 on misuse
  std::string out, err;             // texts for the standard output and error streams
};

// argv[0] is the path through which the program was started; its base name is the
// program name shown in the usage, error and version texts. Options are matched
// exactly, by an unambiguous prefix of a long option, as "--opt=value", "-cVALUE"
// or "-c=VALUE", and short flags may be clustered ("-dv"). -h and --version act as
// soon as they are met; unmatched arguments are reported after all options.
ParseResult parse_command_line(const std::vector<std::string>& argv);

}  // namespace kelvarro
