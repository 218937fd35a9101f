// Jobs made from a run, and a job done by a process with its own credentials. The run
// that hands its device work to other processes makes one job per controller and per
// AP of its settings file; the process that takes a job makes the device's record from
// the job and its own settings (the credentials), and runs the same work on it as the
// run would, its results going to the sink it is given.
// Threading: plain functions; do_job keeps the calling thread for the device's work.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "kelvarro/job_message.hpp"
#include "kelvarro/logger.hpp"
#include "kelvarro/md5_database.hpp"
#include "kelvarro/result_sink.hpp"
#include "kelvarro/site_keys.hpp"
#include "marrik/connection_policy.hpp"
#include "marrik/known_hosts_table.hpp"

namespace kelvarro {

// What every job of a run shares: the run and what shapes the work, and the run's
// store of SSH host keys (`known_hosts`, the text of its known-hosts file).
Job job_template(const std::string& run_id, const Settings& settings, const RunEnvironment& env,
                 const Md5Database& md5_db, std::string known_hosts);
// The template for the jobs of one site: the run's work written for the site and
// signed with its key.
Job site_template(Job base, const std::string& site, const SiteKeys& keys);

// The job of a controller of the settings (`section` is its name in config_data.wlcs).
// `patterns`: the listed APs the run works on when not every one.
Job controller_job(Job base, const std::string& section, const marrik::Controller& controller, bool whole_work,
                   bool every_listed_ap, const std::vector<std::string>& patterns);
// The job of an AP: one the settings file lists (`section` empty) or one a controller
// of that section listed (`base` is then that controller's job). The AP's job keeps the
// host-key lines of `store` (the run's, as `base` holds them) that name it.
Job ap_job(Job base, const std::string& section, const marrik::Ap& ap, marrik::KnownHostsTable& store);

// Job ids: unique in a run. An AP is known by its address within its source: two
// listings may name one AP the same, and a run works on each.
std::string controller_job_id(const std::string& run_id, const std::string& section);
std::string ap_job_id(const std::string& run_id, const std::string& section, const std::string& hostname,
                      const std::string& ipaddr);
// What the job id of every AP of the section's source begins with.
std::string ap_job_id_prefix(const std::string& run_id, const std::string& section);

// The job's device as error lines and results name it: "<hostname> (<address>)".
std::string job_device(const Job& job);

// The job names a section this process has no credentials for.
class JobRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Does the job with the credentials of `own` (the process's settings: the job's
// controller section, else its [General] values) and its FTP password: the device's
// whole work, every result to `sink`. Its SSH connections check host keys under the
// run's policy against the keys the job carries (`host_keys`, made by
// job_host_keys), which keeps those learned on first contact. Throws JobRefused,
// before any device is contacted, for a section `own` does not have.
void do_job(const Job& job, const Settings& own, const marrik::ConnectionPolicy& connection,
            std::shared_ptr<marrik::HostKeys> host_keys, Logger& log, ResultSink& sink);
// The host keys a job's connections are checked against: the job's lines under the
// run's policy, named as the run's known-hosts file.
std::shared_ptr<marrik::HostKeys> job_host_keys(const Job& job);

}  // namespace kelvarro
