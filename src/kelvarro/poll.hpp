// The poll of one device: run its command list over its open session, record every
// command with its output in a poll document, write the document to the device's file
// and hand it to the result sink, which writes and exports it. One procedure serves controllers of both
// generations and APs; a profile holds what differs between them.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvarro/logger.hpp"
#include "kelvarro/result_sink.hpp"

namespace kelvarro {

enum class PollKind { Wlc, Nexar, Ap };

// How the poll talks to the device's session. A session may be replaced after a
// failed command (second-generation controllers and APs).
class PollSession {
 public:
  virtual ~PollSession() = default;
  // Sends one command awaiting `until`; throws when the command fails.
  virtual std::string send(const std::string& command, const std::string& until, std::optional<long> timeout) = 0;
  // Closes the failed session and opens a new one on the same record. The first
  // generation's failed commands only leave their error text; its session is reopened
  // only after a reply that passed the output limit.
  virtual void reopen() = 0;
};

// Everything the poll knows of the device and the run.
struct PollProfile {
  PollKind kind = PollKind::Ap;
  std::string opening;           // the run opening text, values filled in
  std::string file_name;         // the document's file name in the output folder
  std::string log_name;          // device name in log lines
  std::string log_model;         // model column of "Collecting poller output"
  std::string record_model;      // model column of failure lines (the record's pn)
  std::string prompt;            // awaited after each command (APs: name; "#" follows)
  std::optional<long> timeout;   // per command; absent leaves the session's own
  std::vector<std::string> ap_names;  // first generation: the controller's listed APs
  std::optional<std::string> imagename;  // AP: the image family for "%apimage%"
  std::string username;                  // AP: for the device-shell prompt
  // Run after "Collecting poller output" and before the first command (the AP preamble).
  std::function<void()> preamble;
};

// The run's side of a poll.
struct PollRun {
  std::string outputpath;
  // The output folder's files that hold a document of the day, by name, where they are
  // not here to look at (see RunEnvironment::held_documents).
  const std::set<std::string>* held_documents = nullptr;
  // Where the document and the counts of failed commands go, for this device.
  ResultSink* sink = nullptr;
  DeviceId device = 0;
  Logger* log = nullptr;
  // Waits for "%pause%"; tests replace it.
  std::function<void(long seconds)> pause;
};

struct DeviceContext;
// The run's side of a poll of the context's device.
PollRun poll_run(const DeviceContext& c);

// Escapes command output for the document: "&", then "<", then ">".
std::string escape_output(const std::string& text);

// Escapes text from a device for an attribute value of the document's markup: as the
// output, and both quote characters.
std::string escape_attribute(const std::string& text);

// The name with the characters that cannot stand in a file name ("/" and NUL) made "-",
// and its control characters made "_".
std::string file_name_safe(const std::string& name);

// Polls one device; returns the document. Failures of single commands are recorded
// in the document (and, except for the first generation, logged, counted and answered
// by re-opening the session); the document goes to the sink (which writes and exports
// it, see local_sink.hpp), however the commands went; a failed confirmation
// dialogue or a missing image family propagate to the caller. When the device's
// deadline passes, the document collected so far goes to the sink, and then
// DeadlinePassed propagates.
std::string poll_device(const PollProfile& profile, PollSession& session, const std::vector<std::string>& commands,
                        const PollRun& run);

}  // namespace kelvarro
