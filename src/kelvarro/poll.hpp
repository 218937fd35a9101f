// The poll of one device: run its command list over its open session, record every
// command with its output in a poll document, write the document to the device's file
// and hand it to the export queue. One procedure serves controllers of both
// generations and APs; a profile holds what differs between them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvarro/counter.hpp"
#include "kelvarro/joinable_queue.hpp"
#include "kelvarro/logger.hpp"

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
  bool textfile_out = true;
  bool file_timestamp = false;  // one file per run (written aside, then renamed) instead of daily appends
  bool dx_enable = false;
  JoinableQueue<std::pair<std::string, std::string>>* q_dx = nullptr;
  Counter* error_stats = nullptr;
  Logger* log = nullptr;
  // Waits for "%pause%"; tests replace it.
  std::function<void(long seconds)> pause;
};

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
// by re-opening the session); a document that cannot be written to its file is logged
// and counted as an output write error, and still exported; a failed confirmation
// dialogue or a missing image family propagate to the caller. When the device's
// deadline passes, the document collected so far is written and exported, and then
// DeadlinePassed propagates.
std::string poll_device(const PollProfile& profile, PollSession& session, const std::vector<std::string>& commands,
                        const PollRun& run);

}  // namespace kelvarro
