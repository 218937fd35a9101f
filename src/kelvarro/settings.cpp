// Derivation of the typed run settings from the settings map.
#include "kelvarro/settings.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "kelvarro/resources.hpp"
#include "kelvarro/setting_keys.hpp"
#include "kelvarro/startup_error.hpp"
#include "kelvarro/str2bool.hpp"

namespace kelvarro {
namespace {

// Every key read here is in the table of settings keys, with the reading used here:
// the warnings about unknown keys and misread values rely on it.
void expect_reading(const std::string& key, KeyReading reading) {
  const SettingKey* known = find_setting_key(key);
  if (!known || known->reading != reading)
    throw std::logic_error("settings key '" + key + "' is read otherwise than the table of settings keys says");
}

class Reader {
 public:
  explicit Reader(const ConfigData& c) : c_(c) {}

  // Text settings: an absent key or an empty value gives the default.
  std::string text(const std::string& key, const std::string& fallback) const {
    Text t = text(key);
    return t ? *t : fallback;
  }
  Text text(const std::string& key) const {
    expect_reading(key, KeyReading::Text);
    Text t = c_.text(key);
    return t && !t->empty() ? t : std::nullopt;
  }

  // Yes/no words: on only for yes, true, t or 1.
  bool word(const std::string& key) const {
    expect_reading(key, KeyReading::YesNoWord);
    Text t = c_.text(key);
    return t && str2bool(*t);
  }

  // On/off keys were typed from the General section; a raw text that got here from
  // another General-like section is read the same way.
  bool on_off(const std::string& key, bool fallback) const {
    expect_reading(key, KeyReading::OnOff);
    const SettingValue* v = c_.values.find(key);
    if (!v) return fallback;
    if (const bool* b = std::get_if<bool>(v)) return *b;
    if (const auto* s = std::get_if<std::string>(v)) {
      std::string w = base::to_lower(*s);
      if (w == "1" || w == "yes" || w == "true" || w == "on") return true;
      if (w == "0" || w == "no" || w == "false" || w == "off") return false;
      throw StartupError(c_.where(key) + "not an on/off value: '" + *s + "'");
    }
    return fallback;
  }

  // A whole number of at least `least`; the default for an absent or empty value.
  long integer_from(const std::string& key, long least, long fallback) const {
    std::optional<long> n = integer(key);
    if (!n) return fallback;
    if (*n < least)
      throw StartupError(c_.where(key) + "must be at least " + std::to_string(least) + ", got '" +
                         base::strip(c_.text(key).value_or(std::to_string(*n))) + "'");
    return *n;
  }

  // A whole number from `least` to `most`; the default for an absent or empty value.
  long integer_in(const std::string& key, long least, long most, long fallback) const {
    const long n = integer_from(key, least, fallback);
    if (n > most)
      throw StartupError(c_.where(key) + "must be at most " + std::to_string(most) + ", got '" +
                         base::strip(c_.text(key).value_or(std::to_string(n))) + "'");
    return n;
  }

  // A command-list path; the packaged list when the key is not set. A folder would
  // open and read as an empty list, and the devices would get no commands at all.
  std::string command_list(const std::string& key) const {
    Text own = text(key);
    std::string path = own ? *own : packaged_file(key + ".txt");
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      if (own) throw StartupError(c_.where(key) + "'" + path + "' is a folder, not a command list file");
      throw StartupError("packaged command list \"" + path + "\" is a folder, not a file");
    }
    return path;
  }

  std::optional<long> integer(const std::string& key) const {
    expect_reading(key, KeyReading::Number);
    const SettingValue* v = c_.values.find(key);
    if (!v) return std::nullopt;
    if (const long* n = std::get_if<long>(v)) return *n;
    if (const auto* s = std::get_if<std::string>(v)) {
      std::string t = base::strip(*s);
      if (t.empty()) return std::nullopt;
      char* end = nullptr;
      errno = 0;
      long n = std::strtol(t.c_str(), &end, 10);
      if (*end != '\0') throw StartupError(c_.where(key) + "not a whole number: '" + *s + "'");
      if (errno == ERANGE) throw StartupError(c_.where(key) + "whole number out of range: '" + *s + "'");
      return n;
    }
    return std::nullopt;
  }

 private:
  const ConfigData& c_;
};

}  // namespace

RunSettings derive_run_settings(const ConfigData& config) {
  Reader r(config);
  RunSettings s;
  s.utctime = r.word("utctime");
  s.file_timestamp = r.word("file_timestamp");
  s.poller_root = r.text("poller_root", "./data/");
  s.logdir = r.text("logs", "./logs/");
  s.log_to_file_mode = r.text("log_to_file_mode", "date");
  s.syslog_server = r.text("syslog_server");

  s.poller_enable = r.on_off("poller_enable", true);
  s.event_enable = r.on_off("event_enable", false);
  s.dfstrace_enable = r.on_off("dfstrace_enable", false);
  s.collect_ap_crash = r.word("collect_ap_crash");
  s.collect_supp_bundle = r.word("collect_supp_bundle");
  s.wlc_config_backup = r.word("wlc_config_backup");
  s.ap_fs_check = r.word("ap_fs_check");
  s.ap_fs_recover = r.word("ap_fs_recover");
  s.ap_cert_check = r.word("ap_cert_check");
  s.wlc_type = r.integer("wlc_type");
  s.ap_name_filter = r.text("ap_name_filter");
  // No worker would take the queued work and the run would never end; each is a
  // thread, and tens of thousands of them only exhaust the machine.
  s.concurrent_conn = r.integer_in("concurrent_conn", 1, kMaxConcurrentConn, 30);
  s.ap_timeout = r.integer("ap_timeout").value_or(10);
  s.device_deadline = r.integer_from("device_deadline", 0, 1800);
  s.wait_lock = r.integer_from("wait_lock", 0, 0);
  s.max_output_mb = r.integer_from("max_output_mb", 0, 64);

  s.transfer_mode = r.text("transfer_mode", "tftp");
  s.tftp_addr = r.text("tftp_addr", "self");
  s.tftp_addr_v6 = r.text("tftp_addr_v6", "self");
  s.tftp_path = r.text("tftp_path", "/");
  s.ftp_addr = r.text("ftp_addr", s.tftp_addr);
  s.ftp_path = r.text("ftp_path", s.tftp_path);
  s.ftp_user = r.text("ftp_user", "anonymous@kelvarro");
  s.ftp_pasw = r.text("ftp_pasw");

  s.cmdlist_wlc = r.command_list("cmdlist_wlc");
  s.cmdlist_nexar = r.command_list("cmdlist_nexar");
  s.cmdlist_vorsk = r.command_list("cmdlist_vorsk");
  s.cmdlist_tillo = r.command_list("cmdlist_tillo");
  s.cmdlist_tillo_qca = r.command_list("cmdlist_tillo_qca");
  s.cmdlist_tillo_bcm = r.command_list("cmdlist_tillo_bcm");
  s.dfs_tracecmds_vorsk_file = r.text("dfs_tracecmds_vorsk", packaged_file("dfs_tracecmds_vorsk.txt"));
  s.dfs_tracecmds_tillo_file = r.text("dfs_tracecmds_tillo", packaged_file("dfs_tracecmds_tillo.txt"));
  s.ram_filemap = r.text("ram_filemap", packaged_file("apmapping.ini"));
  // Any text, empty or absent, leaves the clean-up (and so the mapping) on.
  s.ram_cleanup = true;

  s.ssh_host_key_policy = base::to_lower(r.text("ssh_host_key_policy", "accept-new"));
  if (s.ssh_host_key_policy != "accept-new" && s.ssh_host_key_policy != "strict" && s.ssh_host_key_policy != "off")
    throw StartupError(config.where("ssh_host_key_policy") + "'" + *config.text("ssh_host_key_policy") +
                       "' is not a host key policy (accept-new, strict or off)");
  s.ssh_known_hosts = r.text("ssh_known_hosts", "known_hosts");
  s.report_file = r.text("report_file");
  return s;
}

std::optional<std::string> read_access_mode(std::string_view text) {
  std::string mode = base::to_lower(text);
  if (mode == "telnet" || mode == "ssh") return mode;
  return std::nullopt;
}

}  // namespace kelvarro
