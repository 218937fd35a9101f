// The work on one device as a message: what a process that did not read the run's
// settings file needs to work on the device exactly as the run would. A job names the
// device (a controller's section and record, or an AP's record), what the run wants of
// it, and every setting and part of the run environment that shapes the work (stage
// switches, time limits, transfer server addresses and paths, the run's time stamps,
// the output folder that documents are named in, the command lists, the AP mapping,
// the DFS trace commands). What every job of a run and site shares is one text, the
// run's work, which the coordinator signs once and every job carries as it was signed,
// so that the AP jobs a worker makes from a controller's listing hold the coordinator's
// settings and lists unchanged and verifiable.
//
// No credential travels: no device password, user name or enable password, and no FTP
// password. The process that does the work supplies them from its own settings: the
// controller section the job names, else its [General] section.
// Threading: plain values and pure functions.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ordered_map.hpp"
#include "kelvarro/run_environment.hpp"
#include "kelvarro/settings.hpp"

namespace kelvarro {

class JobMessageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Job {
  enum class Kind { controller, ap };

  std::string run_id;  // the run the job belongs to
  std::string job_id;  // unique in its run: the run's id and the device
  std::string site;    // the site whose workers take it
  // When the run stops waiting for results (seconds since the epoch, the run's clock);
  // 0: it waits until it is interrupted. The broker drops the job a little after.
  std::int64_t not_after = 0;
  Kind kind = Kind::ap;

  // The device. A controller: its section name (without "WLC-") and its record's
  // address, transport and generation. An AP: its record; `section` names the
  // controller section whose AP credentials it takes ("" for an AP the settings file
  // lists itself).
  std::string section;
  std::string hostname, ipaddr;
  base::Text mode;
  std::optional<int> port;
  int generation = 0;   // controllers
  base::Text ap_mode;   // controllers: the transport of their APs
  base::Text basemac, ethmac, location, pn;  // APs
  // An AP a controller's listing gave: the job id of that controller's job; "" for a
  // job the run published itself.
  std::string listed_by;

  // Controllers: the whole work, or the listing only; and, for a limited run, the
  // patterns a listed AP's name must match to be worked on (none: every AP).
  bool whole_work = true;
  bool every_listed_ap = true;
  std::vector<std::string> listed_ap_patterns;

  // The files of the output folder that held a whole document when the run started,
  // by name: a poll is the device's first of the day unless its file is one of them.
  // Given only when a command list has lines for the first poll; an AP's job names only
  // the AP's own files.
  std::vector<std::string> held_documents;
  // The run's recorded SSH host keys its connections are checked against (lines of a
  // known-hosts file): a controller's job has every line of the run's store, since the
  // APs it lists are not known before; an AP's job the lines that name the AP.
  std::string known_hosts;

  // What shapes the work, the same in every job of the run and site: the run's work as
  // the coordinator wrote and signed it (`work_text`, `work_signature`), and what it
  // holds, once read (read_work). The settings' credentials and file paths are not part
  // of it; the host-key policy and the known-hosts file's name (for error texts) are.
  std::string work_text;
  std::string work_signature;
  RunSettings settings;
  bool textfile_out = true;
  bool dx_enable = false;
  RunEnvironment env;  // its connection policy is the worker's own
  // The expected image digests the flash check judges by (the run's MD5 database as
  // loaded); empty when the check is off.
  base::OrderedMap<std::string, base::Text> md5_data;
};

// The run's work of the job's run, site and expiry, with its settings, environment and
// digests, as a text to sign.
std::string encode_work(const Job& job);
// The job as a message; its work is the one in `work_text`, as it was signed.
std::string encode_job(const Job& job);
// The job's own fields; its work stays unread in `work_text`. Throws JobMessageError for
// a message that is not a job.
Job decode_job(const std::string& message);
// Reads the job's `work_text` into its settings, environment and digests. Throws
// JobMessageError for a text that is not a run's work, or one of another run, site or
// expiry than the job's.
void read_work(Job& job);

}  // namespace kelvarro
