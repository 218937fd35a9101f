// kelvarro-devsim: the device lab as a program. Serves the fleet of a fleet file on
// loopback until SIGINT or SIGTERM, keeping host keys and transcripts in the state
// folder. Signals are blocked in every thread and taken by the main thread with
// sigwait, so stopping is an ordinary, orderly return.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/devsim/fleet.hpp"
#include "tools/devsim/lab.hpp"
#include "tools/devsim/lab_error.hpp"

namespace {

// Turns the command line into an Arguments value, loads the fleet, starts a Lab on it and waits
// for a stop signal. Control runs straight through main: the signal mask is set before the Lab
// exists, keys are rotated before readiness is announced, and sigwait holds the main thread until
// the end. Exit status 2 means a bad command line, 1 a failure in the fleet or the lab, and 0 an
// orderly stop or a request for help.
constexpr const char* kUsage =
    "usage: kelvarro-devsim --fleet FILE --state DIR [--ready-file PATH] [--rotate-host-key NAME]...\n"
    "\n"
    "Serves the simulated devices of FILE over Telnet and SSH on their loopback addresses\n"
    "until interrupted (SIGINT or SIGTERM).\n"
    "\n"
    "  --fleet FILE            the fleet file (JSON)\n"
    "  --state DIR             where host keys (hostkeys/) and transcripts (transcripts/) are kept\n"
    "  --ready-file PATH       also write the ready line to PATH once every device listens\n"
    "  --rotate-host-key NAME  give device NAME a new SSH host key before serving (repeatable)\n";

struct Arguments {
  std::filesystem::path fleet, state;
  std::optional<std::filesystem::path> ready_file;
  std::vector<std::string> rotate;
};

[[noreturn]] void usage_error(const std::string& what) {
  std::cerr << "kelvarro-devsim: " << what << "\n" << kUsage;
  std::exit(2);
}

Arguments parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "-h" || option == "--help") {
      std::cout << kUsage;
      std::exit(0);
    }
    bool known = option == "--fleet" || option == "--state" || option == "--ready-file" ||
                 option == "--rotate-host-key";
    if (!known) usage_error("unknown option " + option);
    if (i + 1 >= argc) usage_error(option + " needs a value");
    // The next argument is taken as it stands, even if it looks like an option. A repeated option
    // keeps its last value, except --rotate-host-key, which collects them all.
    std::string value = argv[++i];
    if (option == "--fleet") args.fleet = value;
    else if (option == "--state") args.state = value;
    else if (option == "--ready-file") args.ready_file = value;
    else args.rotate.push_back(value);
  }
  if (args.fleet.empty()) usage_error("--fleet is required");
  if (args.state.empty()) usage_error("--state is required");
  return args;
}

// Written beside and renamed, so a script polling for the file never reads it half-written.
void write_ready_file(const std::filesystem::path& path, const std::string& line) {
  // The temporary name lies in the target's own folder, which keeps the rename within one file
  // system.
  auto temporary = path;
  temporary += ".tmp";
  {
    // The inner block closes the stream before the rename, so the buffered line is passed on
    // first.
    std::ofstream out(temporary, std::ios::trunc);
    out << line << "\n";
    if (!out) throw devsim::LabError("", "cannot write the ready file " + temporary.string());
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) throw devsim::LabError("", "cannot write the ready file " + path.string() + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args = parse(argc, argv);

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // New threads inherit this mask, so it has to be set before the Lab can start any. A thread with
  // these signals unblocked could receive one, and the default action would end the process before
  // sigwait saw it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A write to a connection the client has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  devsim::Fleet fleet;
  try {
    fleet = devsim::load_fleet(args.fleet);
  } catch (const std::exception& e) {
    std::string what = e.what();
    if (!what.starts_with(args.fleet.string())) what = args.fleet.string() + ": " + what;
    std::cerr << "kelvarro-devsim: " << what << "\n";
    return 1;
  }

  try {
    devsim::LabOptions options;
    options.state_dir = args.state;
    devsim::Lab lab(std::move(fleet), std::move(options));
    for (const auto& name : args.rotate) lab.rotate_host_key(name);
    std::string ready = "ready: " + std::to_string(lab.devices().size()) + " devices listening";
    if (args.ready_file) write_ready_file(*args.ready_file, ready);
    std::cout << ready << std::endl;

    int received = 0;
    // A nonzero return is an error, not a signal, so the wait starts again.
    while (sigwait(&stop_signals, &received) != 0) {
    }
    lab.stop();
  } catch (const std::exception& e) {
    std::cerr << "kelvarro-devsim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
