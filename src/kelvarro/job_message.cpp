// Jobs as messages; see job_message.hpp.
#include "kelvarro/job_message.hpp"

#include "kelvarro/json_fields.hpp"

namespace kelvarro {
namespace {

using nlohmann::json;
using namespace json_fields;

// The run settings a job carries, one table per type. The credentials (ftp_pasw) and
// the files the environment was read from stay behind: the job holds what was read.
template <typename T>
struct SettingField {
  // The name is the JSON key for both directions: settings_json and settings_of walk the same
  // tables, so a new setting needs one row here, and renaming a key changes what both writer and
  // reader expect.
  const char* name;
  T RunSettings::*member;
};

const SettingField<bool> kBools[] = {
    {"utctime", &RunSettings::utctime},
    {"file_timestamp", &RunSettings::file_timestamp},
    {"poller_enable", &RunSettings::poller_enable},
    {"event_enable", &RunSettings::event_enable},
    {"dfstrace_enable", &RunSettings::dfstrace_enable},
    {"collect_ap_crash", &RunSettings::collect_ap_crash},
    {"collect_supp_bundle", &RunSettings::collect_supp_bundle},
    {"wlc_config_backup", &RunSettings::wlc_config_backup},
    {"ap_fs_check", &RunSettings::ap_fs_check},
    {"ap_fs_recover", &RunSettings::ap_fs_recover},
    {"ap_cert_check", &RunSettings::ap_cert_check},
    {"ram_cleanup", &RunSettings::ram_cleanup},
};
const SettingField<long> kLongs[] = {
    {"concurrent_conn", &RunSettings::concurrent_conn}, {"ap_timeout", &RunSettings::ap_timeout},
    {"device_deadline", &RunSettings::device_deadline}, {"max_output_mb", &RunSettings::max_output_mb},
};
const SettingField<std::string> kStrings[] = {
    {"poller_root", &RunSettings::poller_root},     {"transfer_mode", &RunSettings::transfer_mode},
    {"tftp_addr", &RunSettings::tftp_addr},         {"tftp_addr_v6", &RunSettings::tftp_addr_v6},
    {"tftp_path", &RunSettings::tftp_path},         {"ftp_addr", &RunSettings::ftp_addr},
    {"ftp_path", &RunSettings::ftp_path},           {"ftp_user", &RunSettings::ftp_user},
    {"ssh_host_key_policy", &RunSettings::ssh_host_key_policy},
    {"ssh_known_hosts", &RunSettings::ssh_known_hosts},
};
// Settings that may have no value have tables of their own, since they are written through
// optional_value and read back with the optional readers; a row in kStrings would lose the
// difference between absent and empty.
const SettingField<base::Text> kTexts[] = {
    {"ap_name_filter", &RunSettings::ap_name_filter},
};
const SettingField<std::optional<long>> kOptionalLongs[] = {
    {"wlc_type", &RunSettings::wlc_type},
};

using Lists = std::vector<std::string> RunEnvironment::*;
// These members belong to RunEnvironment, not RunSettings; env_json and env_of share the table in
// the same way.
const std::pair<const char*, Lists> kLists[] = {
    {"cmdlist_wlc", &RunEnvironment::cmdlist_wlc_list},
    {"cmdlist_nexar", &RunEnvironment::cmdlist_nexar_list},
    {"cmdlist_vorsk", &RunEnvironment::cmdlist_vorsk_list},
    {"cmdlist_tillo", &RunEnvironment::cmdlist_tillo_list},
    {"cmdlist_tillo_qca", &RunEnvironment::cmdlist_tillo_qca_list},
    {"cmdlist_tillo_bcm", &RunEnvironment::cmdlist_tillo_bcm_list},
    {"dfs_tracecmds_vorsk", &RunEnvironment::dfs_tracecmds_vorsk},
    {"dfs_tracecmds_tillo", &RunEnvironment::dfs_tracecmds_tillo},
};

json settings_json(const RunSettings& s) {
  json o = json::object();
  for (const auto& f : kBools) o[f.name] = s.*f.member;
  for (const auto& f : kLongs) o[f.name] = s.*f.member;
  for (const auto& f : kStrings) o[f.name] = s.*f.member;
  for (const auto& f : kTexts) o[f.name] = optional_value(s.*f.member);
  for (const auto& f : kOptionalLongs) o[f.name] = optional_value(s.*f.member);
  return o;
}

// Starts from a default RunSettings, so a member that is in no table, such as ftp_pasw, keeps its
// default rather than the coordinator's value.
RunSettings settings_of(const json& o) {
  RunSettings s;
  for (const auto& f : kBools) s.*f.member = bool_of(o, f.name);
  for (const auto& f : kLongs) s.*f.member = long(int_of(o, f.name));
  for (const auto& f : kStrings) s.*f.member = string_of(o, f.name);
  for (const auto& f : kTexts) s.*f.member = text_of(o, f.name);
  for (const auto& f : kOptionalLongs) s.*f.member = optional_int_of<long>(o, f.name);
  return s;
}

json env_json(const RunEnvironment& e) {
  // The time travels as an array without names, and env_of reads it by position (index 3 is the
  // hour, index 6 the microsecond), so both places must keep the same order.
  const RunInstant& t = e.current_time;
  json o = {{"current_time", {t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond}},
            {"time_format", e.time_format},
            {"current_time_str", e.current_time_str},
            {"current_date_str", e.current_date_str},
            {"current_time_iso", e.current_time_iso},
            {"outputpath", e.outputpath}};
  for (const auto& [name, member] : kLists) o[name] = e.*member;
  // The mapping keeps its order: an AP's model is looked up in it in file order.
  json mapping = json::array();
  // Starting from json::array() keeps an empty mapping as [] rather than null, which env_of would
  // refuse. Each entry becomes a two-element array of model and file list; a JSON object would by
  // default sort the models by name.
  for (const auto& [model, files] : e.ram_mapping) mapping.push_back({model, files});
  o["ram_mapping"] = mapping;
  return o;
}

RunEnvironment env_of(const json& o) {
  RunEnvironment e;
  const json& t = field(o, "current_time");
  // The length is checked before the loop so that it reads exactly the seven numbers that parts
  // can hold.
  if (!t.is_array() || t.size() != 7) refuse("\"current_time\" is not a time");
  int parts[7];
  for (std::size_t i = 0; i < 7; ++i) {
    if (!t[i].is_number_integer()) refuse("\"current_time\" is not a time");
    parts[i] = t[i].get<int>();
  }
  e.current_time = {parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]};
  e.time_format = string_of(o, "time_format");
  e.current_time_str = string_of(o, "current_time_str");
  e.current_date_str = string_of(o, "current_date_str");
  e.current_time_iso = string_of(o, "current_time_iso");
  e.outputpath = string_of(o, "outputpath");
  for (const auto& [name, member] : kLists) e.*member = strings_of(o, name);
  const json& mapping = field(o, "ram_mapping");
  if (!mapping.is_array()) refuse("\"ram_mapping\" is not a list");
  for (const json& entry : mapping) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string()) refuse("\"ram_mapping\" holds a bad entry");
    // strings_of reads a list from a named field of an object, so the bare list is wrapped in a
    // one-field object to go through the same reading as the command lists.
    const json pair = {{"files", entry[1]}};
    e.ram_mapping.set(entry[0].get<std::string>(), strings_of(pair, "files"));
  }
  return e;
}

// Declared early because decode_job, outside the unnamed namespace, calls it before its definition
// further down; both unnamed blocks are the same namespace within this source file.
Job job_of(const json& o);

// job_of compares against these same two words, so a change here needs the same change there.
const char* kind_text(Job::Kind kind) { return kind == Job::Kind::controller ? "controller" : "ap"; }

}  // namespace

// Nothing about the device goes in, neither job id nor address, which is why one text can serve
// every job of the run and site. The run, site and expiry are included so that read_work can
// compare them with the job's.
std::string encode_work(const Job& j) {
  json o = {{"run_id", j.run_id},
            {"site", j.site},
            {"not_after", j.not_after},
            {"settings", settings_json(j.settings)},
            {"textfile_out", j.textfile_out},
            {"dx_enable", j.dx_enable},
            {"env", env_json(j.env)}};
  json digests = json::array();
  // A digest without a value is written as null and comes back as an absent Text, so the image
  // stays in the list and differs from one with an empty digest.
  for (const auto& [id, digest] : j.md5_data) digests.push_back({id, optional_value(digest)});
  o["md5_data"] = digests;
  return dump(o);
}

// The work goes in as a string, not as nested JSON: parsing and writing it again could change its
// bytes, and its signature would no longer match. The decoded settings, env and md5_data members
// are not written here, so changing them in a Job does not change the message.
std::string encode_job(const Job& j) {
  return dump({{"run_id", j.run_id},
               {"job_id", j.job_id},
               {"site", j.site},
               {"not_after", j.not_after},
               {"kind", kind_text(j.kind)},
               {"section", j.section},
               {"hostname", j.hostname},
               {"ipaddr", j.ipaddr},
               {"mode", optional_value(j.mode)},
               {"port", optional_value(j.port)},
               {"generation", j.generation},
               {"ap_mode", optional_value(j.ap_mode)},
               {"basemac", optional_value(j.basemac)},
               {"ethmac", optional_value(j.ethmac)},
               {"location", optional_value(j.location)},
               {"pn", optional_value(j.pn)},
               {"listed_by", j.listed_by},
               {"whole_work", j.whole_work},
               {"every_listed_ap", j.every_listed_ap},
               {"listed_ap_patterns", j.listed_ap_patterns},
               {"held_documents", j.held_documents},
               {"known_hosts", j.known_hosts},
               {"work", j.work_text},
               {"work_signature", j.work_signature}});
}

// Turns field errors into JobMessageError, so that a caller such as check_job has one type to
// catch for a message that is not a job.
Job decode_job(const std::string& message) {
  try {
    return job_of(parse_object(message));
  } catch (const MessageFieldError& e) {
    throw JobMessageError(std::string("not a job: ") + e.what());
  }
}

// Needs the run_id, site, not_after and work_text that decode_job filled in. It writes into the
// job as it reads, so after an exception the job may be partly filled and should not be used.
void read_work(Job& j) {
  try {
    const json o = parse_object(j.work_text);
    // The work names the run, site and expiry it was written for: it cannot be carried
    // into a job of another.
    if (string_of(o, "run_id") != j.run_id || string_of(o, "site") != j.site || int_of(o, "not_after") != j.not_after)
      throw JobMessageError("its work is of another run, site or expiry than the job");
    j.settings = settings_of(object_of(o, "settings"));
    j.textfile_out = bool_of(o, "textfile_out");
    j.dx_enable = bool_of(o, "dx_enable");
    j.env = env_of(object_of(o, "env"));
    const json& digests = field(o, "md5_data");
    if (!digests.is_array()) refuse("\"md5_data\" is not a list");
    // Cleared first so that digests already in the job do not mix with those of the work.
    j.md5_data = {};
    for (const json& entry : digests) {
      // The size is tested before entry[1] is touched, since indexing a const JSON array past its
      // end is undefined. ["a.img", null] passes, while ["a.img"] and ["a.img", 5] are refused.
      if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() ||
          !(entry[1].is_string() || entry[1].is_null()))
        refuse("\"md5_data\" holds a bad entry");
      j.md5_data.set(entry[0].get<std::string>(),
                     entry[1].is_null() ? base::Text() : base::Text(entry[1].get<std::string>()));
    }
  } catch (const MessageFieldError& e) {
    throw JobMessageError(std::string("not a job: ") + e.what());
  }
}

namespace {

// Leaves settings, textfile_out, dx_enable, env and md5_data at their defaults; they hold the
// run's values only after read_work.
Job job_of(const json& o) {
  Job j;
  j.run_id = string_of(o, "run_id");
  j.job_id = string_of(o, "job_id");
  j.site = string_of(o, "site");
  j.not_after = int_of(o, "not_after");
  // An unknown kind is refused; otherwise the job would keep the default kind and be handled as an
  // AP.
  const std::string kind = string_of(o, "kind");
  if (kind == "controller")
    j.kind = Job::Kind::controller;
  else if (kind == "ap")
    j.kind = Job::Kind::ap;
  else
    refuse("unknown kind \"" + kind + "\"");
  j.section = string_of(o, "section");
  j.hostname = string_of(o, "hostname");
  j.ipaddr = string_of(o, "ipaddr");
  // mode, port and the other optional fields can come back absent, while string_of fields such as
  // section use "" to say there is none.
  j.mode = text_of(o, "mode");
  j.port = optional_int_of<int>(o, "port");
  j.generation = int(int_of(o, "generation"));
  j.ap_mode = text_of(o, "ap_mode");
  j.basemac = text_of(o, "basemac");
  j.ethmac = text_of(o, "ethmac");
  j.location = text_of(o, "location");
  j.pn = text_of(o, "pn");
  j.listed_by = string_of(o, "listed_by");
  j.whole_work = bool_of(o, "whole_work");
  j.every_listed_ap = bool_of(o, "every_listed_ap");
  j.listed_ap_patterns = strings_of(o, "listed_ap_patterns");
  j.held_documents = strings_of(o, "held_documents");
  j.known_hosts = string_of(o, "known_hosts");
  // Kept unparsed so that check_job can verify the signature over these exact bytes before
  // read_work interprets them.
  j.work_text = string_of(o, "work");
  j.work_signature = string_of(o, "work_signature");
  return j;
}

}  // namespace

}  // namespace kelvarro
