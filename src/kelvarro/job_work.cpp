// Jobs made and done; see job_work.hpp.
#include "kelvarro/job_work.hpp"

#include <algorithm>
#include <filesystem>

#include "kelvarro/ap_worker.hpp"
#include "kelvarro/controller_worker.hpp"
#include "kelvarro/device_selection.hpp"
#include "kelvarro/document_file.hpp"
#include "kelvarro/run_environment.hpp"
#include "marrik/nexar.hpp"
#include "marrik/wlc.hpp"

namespace kelvarro {
namespace {

// Turns a run into self-contained jobs and carries such a job out in a process that has its own
// credentials. On the making side, job_template gathers what a run's jobs share, site_template
// adds the signed work text, and controller_job and ap_job fill in one device on a copy of that
// base. On the doing side, do_job builds a fresh controller or AP from the job's address fields
// and the credentials in the process's own settings, then hands it to work_on_controller or
// work_on_ap. Passwords therefore come from `own`, and a section without a usable entry there ends
// in JobRefused before the work begins.
std::shared_ptr<marrik::Controller> own_section(const Job& job, const Settings& own) {
  const auto* found = own.config_data.wlcs.find(job.section);
  if (!found || !*found) throw JobRefused("No credentials for " + job.section + " on this worker");
  return *found;
}

// Builds a new object instead of returning the entry of `own`: the address, mode and port come
// from the job, the credentials from the entry, which stays as it was. Generation 2 becomes a
// Nexar, any other generation a Wlc.
std::shared_ptr<marrik::Controller> controller_for(const Job& job, const Settings& own) {
  const std::shared_ptr<marrik::Controller> c = own_section(job, own);
  if (job.generation == 2) {
    // The section name alone does not settle the type, because this process may list the same name
    // as another kind of controller. The cast checks that, and also gives access to the fields
    // read through `n`.
    const auto* n = dynamic_cast<const marrik::Nexar*>(c.get());
    if (!n) throw JobRefused("No credentials for " + job.section + " on this worker (another controller generation)");
    return std::make_shared<marrik::Nexar>(marrik::NexarParams{.hostname = job.hostname,
                                                               .ipaddr = job.ipaddr,
                                                               .mode = job.mode,
                                                               .port = job.port,
                                                               .generation = 2,
                                                               .wlc_user = n->username,
                                                               .wlc_pasw = n->password,
                                                               .wlc_enable = n->pasw_enable,
                                                               .ap_mode = job.ap_mode,
                                                               .ap_user = n->ap_user,
                                                               .ap_pasw = n->ap_pasw,
                                                               .ap_enable = n->ap_enable});
  }
  if (!dynamic_cast<const marrik::Wlc*>(c.get()))
    throw JobRefused("No credentials for " + job.section + " on this worker (another controller generation)");
  return std::make_shared<marrik::Wlc>(marrik::WlcParams{.hostname = job.hostname,
                                                         .ipaddr = job.ipaddr,
                                                         .username = c->username,
                                                         .password = c->password,
                                                         .mode = job.mode,
                                                         .port = job.port,
                                                         .generation = job.generation,
                                                         .ap_mode = job.ap_mode,
                                                         .ap_pasw = c->ap_pasw,
                                                         .ap_user = c->ap_user,
                                                         .ap_enable = c->ap_enable});
}

// Joins the job's description of the AP with credentials from one of two places in `own`, chosen
// by whether the job names a section.
std::shared_ptr<marrik::Ap> ap_for(const Job& job, const Settings& own) {
  marrik::ApParams p{.hostname = job.hostname,
                     .ipaddr = job.ipaddr,
                     .basemac = job.basemac,
                     .ethmac = job.ethmac,
                     .mode = job.mode,
                     .port = job.port,
                     .location = job.location,
                     .ap_pn = job.pn};
  // An empty section means that the run's settings file lists the AP, so the general values apply.
  // Otherwise the AP uses the AP credentials of its controller's entry, and a missing entry throws
  // JobRefused.
  if (job.section.empty()) {
    p.ap_user = own.config_data.text("ap_user");
    p.ap_pasw = own.config_data.text("ap_pasw");
    p.ap_enable = own.config_data.text("ap_enable");
  } else {
    const std::shared_ptr<marrik::Controller> c = own_section(job, own);
    p.ap_user = c->ap_user;
    p.ap_pasw = c->ap_pasw;
    p.ap_enable = c->ap_enable;
  }
  auto ap = std::make_shared<marrik::Ap>(std::move(p));
  ap->name_sanitize();
  return ap;
}

// The files of the output folder that hold a whole document, when a command list has
// lines for the first poll of the day and documents are kept per day.
std::vector<std::string> held_documents(const RunEnvironment& env, const Settings& settings) {
  // The folder is read only when both conditions hold; otherwise the list stays empty and costs no
  // disk access.
  std::vector<std::string> names;
  if (settings.file_timestamp) return names;
  bool first_poll_lines = false;
  for (const auto* list : {&env.cmdlist_wlc_list, &env.cmdlist_nexar_list, &env.cmdlist_vorsk_list,
                           &env.cmdlist_tillo_list, &env.cmdlist_tillo_qca_list, &env.cmdlist_tillo_bcm_list})
    for (const std::string& line : *list) first_poll_lines = first_poll_lines || line.starts_with("*");
  if (!first_poll_lines) return names;
  // With the error_code overloads, a folder that is missing or can't be read ends the loop instead
  // of throwing. An error on a single file does not end it, since the next successful increment
  // clears `ec`.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(env.outputpath, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && holds_whole_document(it->path().string()))
      names.push_back(it->path().filename().string());
  // Directory order is unspecified, so sorting gives the same list for the same files.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Job job_template(const std::string& run_id, const Settings& settings, const RunEnvironment& env,
                 const Md5Database& md5_db, std::string known_hosts) {
  // The settings go in whole first, and the reset after them takes the FTP password out again;
  // do_job puts in that of its own process.
  Job j;
  j.run_id = run_id;
  j.settings = settings;
  // Credentials and the files the environment was read from stay with the run.
  j.settings.ftp_pasw.reset();
  j.textfile_out = settings.textfile_out;
  j.dx_enable = settings.dx_enable;
  // The message carries what shapes the work; the run's own connection policy, local
  // address and log file stay with it.
  j.env = env;
  // do_job fills this from the connection policy its caller passes, so nothing set here would
  // reach a device.
  j.env.connection = {};
  // Without the file system check the table stays empty and the jobs stay smaller.
  if (settings.ap_fs_check) j.md5_data = md5_db.md5_data;
  j.held_documents = held_documents(env, settings);
  // Under the policy "off" the text stays empty, and ap_job then leaves it empty for the APs too.
  if (settings.ssh_host_key_policy != "off") j.known_hosts = std::move(known_hosts);
  return j;
}

Job site_template(Job j, const std::string& site, const SiteKeys& keys) {
  j.site = site;
  // The order matters: the site is set before the job is encoded, and the signature is made over
  // the very text stored. controller_job and ap_job leave both fields alone, so the pair still
  // matches in the jobs made from this template.
  j.work_text = encode_work(j);
  j.work_signature = keys.sign(site, j.work_text);
  return j;
}

std::string job_device(const Job& job) { return job.hostname + " (" + job.ipaddr + ")"; }

std::string controller_job_id(const std::string& run_id, const std::string& section) {
  return run_id + "/controller/" + section;
}

std::string ap_job_id_prefix(const std::string& run_id, const std::string& section) {
  return run_id + "/ap/" + (section.empty() ? std::string("-") : section) + "/";
}

std::string ap_job_id(const std::string& run_id, const std::string& section, const std::string& hostname,
                      const std::string& ipaddr) {
  return ap_job_id_prefix(run_id, section) + hostname + "@" + ipaddr;
}

// Takes the base by value, so one template serves many controllers.
Job controller_job(Job j, const std::string& section, const marrik::Controller& c, bool whole_work,
                   bool every_listed_ap, const std::vector<std::string>& patterns) {
  j.kind = Job::Kind::controller;
  j.job_id = controller_job_id(j.run_id, section);
  j.section = section;
  j.hostname = c.hostname;
  j.ipaddr = c.ipaddr;
  j.mode = c.mode;
  j.port = c.port;
  j.generation = c.generation;
  j.ap_mode = c.ap_mode;
  j.whole_work = whole_work;
  j.every_listed_ap = every_listed_ap;
  // Patterns count only when the run picks among the listed APs, so they are dropped otherwise.
  j.listed_ap_patterns = every_listed_ap ? std::vector<std::string>{} : patterns;
  return j;
}

// The base may be a template or a controller's job, so each field that a controller's job sets is
// overwritten or cleared here, and the held documents and host keys are cut down to this AP's.
Job ap_job(Job j, const std::string& section, const marrik::Ap& ap, marrik::KnownHostsTable& store) {
  // A listed AP's job names the controller job whose listing gave it.
  j.listed_by = j.kind == Job::Kind::controller ? j.job_id : std::string();
  // The kind and id may be replaced only now: the line above reads the controller's from the same
  // object.
  j.kind = Job::Kind::ap;
  j.job_id = ap_job_id(j.run_id, section, ap.hostname, ap.ipaddr);
  j.section = section;
  j.hostname = ap.hostname;
  j.ipaddr = ap.ipaddr;
  j.mode = ap.mode;
  j.port = ap.port;
  // An AP has no controller generation or AP mode, and a controller's job used as the base would
  // otherwise leave its own here.
  j.generation = 0;
  j.ap_mode.reset();
  j.basemac = ap.basemac;
  j.ethmac = ap.ethmac;
  j.location = ap.location;
  j.pn = ap.pn;
  // The limits of the controller's job end here: an AP that got a job is worked on in full.
  j.whole_work = true;
  j.every_listed_ap = true;
  j.listed_ap_patterns.clear();
  // Its own files only: "<type>_<name>.log".
  const std::string own_end = "_" + marrik::sanitized_name(ap.hostname) + ".log";
  std::erase_if(j.held_documents, [&](const std::string& name) { return !name.ends_with(own_end); });
  // Its own host keys only: an AP is reached on the port its transport gives it.
  j.known_hosts = j.known_hosts.empty()
                      ? std::string()
                      : store.lines_naming(marrik::known_hosts_name(ap.ipaddr, ap.port.value_or(22)));
  return j;
}

// The result is shared, so a caller that keeps its pointer while do_job runs can still reach the
// object afterwards.
std::shared_ptr<marrik::HostKeys> job_host_keys(const Job& job) {
  return std::make_shared<marrik::HostKeys>(host_key_policy_of(job.settings.ssh_host_key_policy),
                                            job.settings.ssh_known_hosts, job.known_hosts);
}

void do_job(const Job& job, const Settings& own, const marrik::ConnectionPolicy& connection,
            std::shared_ptr<marrik::HostKeys> host_keys, Logger& log, ResultSink& sink) {
  // The job is const, so its settings and environment are copied before this process's own parts
  // go in.
  RunSettings settings = job.settings;
  settings.ftp_pasw = own.ftp_pasw;
  ExportSettings export_settings;
  export_settings.textfile_out = job.textfile_out;
  export_settings.dx_enable = job.dx_enable;
  RunEnvironment env = job.env;
  // Replaces the whole policy, so the host keys and the output limit must be set after it or they
  // would be lost.
  env.connection = connection;
  env.connection.host_keys = std::move(host_keys);
  env.held_documents = std::set<std::string>(job.held_documents.begin(), job.held_documents.end());
  // What one reply may hold is the run's choice, like every other limit.
  env.connection.output_limit = output_limit_bytes(job.settings.max_output_mb);
  Md5Database md5_db;
  md5_db.md5_data = job.md5_data;
  const RunContext run{.settings = settings,
                       .export_settings = export_settings,
                       .env = env,
                       .log = log,
                       .md5_db = md5_db,
                       .sink = sink};
  if (job.kind == Job::Kind::controller) {
    std::shared_ptr<marrik::Controller> controller = controller_for(job, own);
    // An empty ap_chosen stands for no filter; it is set only when the job does not cover every
    // listed AP.
    ControllerJob what{.whole_work = job.whole_work, .ap_chosen = {}};
    if (!job.every_listed_ap)
      what.ap_chosen = [patterns = job.listed_ap_patterns](const std::string& name) {
        // One matching pattern is enough. With an empty pattern list no name matches, so no listed
        // AP is chosen. The lambda holds its own copy of the patterns and does not depend on the
        // job's lifetime.
        for (const std::string& p : patterns)
          if (pattern_matches(p, name)) return true;
        return false;
      };
    work_on_controller(run, controller, std::move(what));
  } else {
    // ap_for runs before work_on_ap is entered, so a refusal leaves the device untouched.
    work_on_ap(run, ap_for(job, own));
  }
}

}  // namespace kelvarro
