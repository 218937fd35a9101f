// Derivation of the typed run settings from the settings map.
#include "kelvarro/settings.hpp"

#include <cerrno>
#include <cstdlib>

#include "kelvarro/resources.hpp"
#include "kelvarro/startup_error.hpp"
#include "kelvarro/str2bool.hpp"

namespace kelvarro {
namespace {

class Reader {
 public:
  explicit Reader(const ConfigData& c) : c_(c) {}

  // Text settings: an absent key or an empty value gives the default.
  std::string text(const std::string& key, const std::string& fallback) const {
    Text t = c_.text(key);
    return t && !t->empty() ? *t : fallback;
  }
  Text text(const std::string& key) const {
    Text t = c_.text(key);
    return t && !t->empty() ? t : std::nullopt;
  }

  // Yes/no words: on only for yes, true, t or 1.
  bool word(const std::string& key) const {
    Text t = c_.text(key);
    return t && str2bool(*t);
  }

  // On/off keys were typed from the General section; a raw text that got here from
  // another General-like section is read the same way.
  bool on_off(const std::string& key, bool fallback) const {
    const SettingValue* v = c_.values.find(key);
    if (!v) return fallback;
    if (const bool* b = std::get_if<bool>(v)) return *b;
    if (const auto* s = std::get_if<std::string>(v)) {
      std::string w = marrik::to_lower(*s);
      if (w == "1" || w == "yes" || w == "true" || w == "on") return true;
      if (w == "0" || w == "no" || w == "false" || w == "off") return false;
      throw StartupError("setting " + key + ": not an on/off value: '" + *s + "'");
    }
    return fallback;
  }

  std::optional<long> integer(const std::string& key) const {
    const SettingValue* v = c_.values.find(key);
    if (!v) return std::nullopt;
    if (const long* n = std::get_if<long>(v)) return *n;
    if (const auto* s = std::get_if<std::string>(v)) {
      std::string t = marrik::strip(*s);
      if (t.empty()) return std::nullopt;
      char* end = nullptr;
      errno = 0;
      long n = std::strtol(t.c_str(), &end, 10);
      if (*end != '\0' || errno == ERANGE)
        throw StartupError("setting " + key + ": not a whole number: '" + *s + "'");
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
  s.concurrent_conn = r.integer("concurrent_conn").value_or(30);
  // No worker would take the queued work and the run would never end.
  if (s.concurrent_conn < 1)
    throw StartupError("setting concurrent_conn: must be at least 1, got " + std::to_string(s.concurrent_conn));
  s.ap_timeout = r.integer("ap_timeout").value_or(10);

  s.transfer_mode = r.text("transfer_mode", "tftp");
  s.tftp_addr = r.text("tftp_addr", "self");
  s.tftp_addr_v6 = r.text("tftp_addr_v6", "self");
  s.tftp_path = r.text("tftp_path", "/");
  s.ftp_addr = r.text("ftp_addr", s.tftp_addr);
  s.ftp_path = r.text("ftp_path", s.tftp_path);
  s.ftp_user = r.text("ftp_user", "anonymous@kelvarro");
  s.ftp_pasw = r.text("ftp_pasw");

  s.cmdlist_wlc = r.text("cmdlist_wlc", packaged_file("cmdlist_wlc.txt"));
  s.cmdlist_nexar = r.text("cmdlist_nexar", packaged_file("cmdlist_nexar.txt"));
  s.cmdlist_vorsk = r.text("cmdlist_vorsk", packaged_file("cmdlist_vorsk.txt"));
  s.cmdlist_tillo = r.text("cmdlist_tillo", packaged_file("cmdlist_tillo.txt"));
  s.cmdlist_tillo_qca = r.text("cmdlist_tillo_qca", packaged_file("cmdlist_tillo_qca.txt"));
  s.cmdlist_tillo_bcm = r.text("cmdlist_tillo_bcm", packaged_file("cmdlist_tillo_bcm.txt"));
  s.dfs_tracecmds_vorsk_file = r.text("dfs_tracecmds_vorsk", packaged_file("dfs_tracecmds_vorsk.txt"));
  s.dfs_tracecmds_tillo_file = r.text("dfs_tracecmds_tillo", packaged_file("dfs_tracecmds_tillo.txt"));
  s.ram_filemap = r.text("ram_filemap", packaged_file("apmapping.ini"));
  // Any text, empty or absent, leaves the clean-up (and so the mapping) on.
  s.ram_cleanup = true;
  return s;
}

}  // namespace kelvarro
