// The benchmark drivers' command line; see bench_command_line.hpp.
#include "bench/bench_command_line.hpp"

#include <cstdlib>
#include <iostream>

#include "bench/bench_process.hpp"

namespace bench {

// Walks the arguments once from left to right, filling the shared options and offering what it
// does not know to the driver's callback. Numbers go through one range check, and a mistake found
// here or by a driver ends the program, so no caller handles a failed parse.
void CommandLine::error(const std::string& what) const {
  std::cerr << program_ << ": " << what << "\n" << usage_;
  std::exit(2);
}

long CommandLine::number(const std::string& option, const std::string& text, long low, long high) const {
  if (auto n = whole_number(text, low, high)) return *n;
  error(option + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
}

void CommandLine::read(int argc, char** argv, CommonOptions& o, const Own& own) const {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "-h" || option == "--help") {
      std::cout << usage_;
      std::exit(0);
    }
    // Handled before the check for a value, as it takes none and may stand last.
    if (option == "--keep") {
      o.keep = true;
      continue;
    }
    if (i + 1 >= argc) error(option + " needs a value");
    // Moves past the value, so the loop's own step lands on the next option.
    const std::string value = argv[++i];
    if (option == "--kelvarro") o.kelvarro = value;
    else if (option == "--devsim") o.devsim = value;
    else if (option == "--work") o.work = value;
    else if (option == "--aps") o.aps = number(option, value, 1, 60000);
    else if (option == "--latency-ms") o.latency_ms = number(option, value, 0, 10000);
    else if (option == "--concurrent") o.concurrent = number(option, value, 1, 5000);
    else if (option == "--run-limit") o.run_limit_s = number(option, value, 1, 86400);
    else if (!own(option, value)) error("unknown option " + option);
  }
  // Checked after the loop, so options may come in whatever order.
  if (o.kelvarro.empty() || o.devsim.empty()) error("--kelvarro and --devsim are required");
}

}  // namespace bench
