// Reading the settings file: the General sections into the settings map, one record
// per controller section (asking for missing credentials), then the statically
// listed APs and the export settings; see settings_loader.hpp.
#include "kelvarro/settings_loader.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "base/console.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "kelvarro/ini_file.hpp"
#include "kelvarro/inventory_import.hpp"
#include "kelvarro/setting_keys.hpp"
#include "kelvarro/setting_warnings.hpp"
#include "kelvarro/startup_error.hpp"
#include "marrik/nexar.hpp"
#include "marrik/wlc.hpp"

namespace kelvarro {
namespace {

const std::string kGeneral = "General";

using base::contains;

// The controller name of a controller section: the second "-" piece of its name
// (WLC-hq-2 gives hq).
std::string controller_name(const std::string& section) {
  auto pieces = base::split(section, "-");
  return pieces.size() > 1 ? pieces[1] : "";
}

// Reads a port text of a controller section: empty means "not given".
std::optional<int> read_port(const IniFile& ini, const std::string& section, const std::string& text) {
  std::string t = base::strip(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  long v = std::strtol(t.c_str(), &end, 10);
  if (*end != '\0' || v < 0 || v > 65535)
    throw StartupError(ini.source_name() + ", line " + std::to_string(ini.line_of(section, "port")) + ": [" +
                       section + "] port: not a TCP port number: '" + text + "'");
  return int(v);
}

// One pass over one settings file, filling one Settings value.
class SettingsLoader {
 public:
  SettingsLoader(const IniFile& ini, Prompter& prompter, Logger& log, Settings& out, SettingsRole role)
      : ini_(ini), prompter_(prompter), log_(log), out_(out), role_(role), config_data(out.config_data) {}

  void readconf();

 private:
  void read_controller_section(const std::string& section);
  void read_data_export();
  void read_distribution();
  // A site name of the file: valid, or a StartupError at its line.
  std::string site_of(const std::string& section, const std::string& key, const std::string& value) const;
  // Where each controller's site was written ("site" of its section or of General).
  base::OrderedMap<std::string, std::string> site_sections_;
  void check_tls_files() const;
  void check_broker_connection();
  void read_site_keys();

  const IniFile& ini_;
  Prompter& prompter_;
  Logger& log_;
  Settings& out_;
  SettingsRole role_;
  ConfigData& config_data;
};

}  // namespace

Text ConfigData::text(const std::string& key) const {
  const SettingValue* v = values.find(key);
  if (!v) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  return std::nullopt;
}

std::string ConfigData::where(const std::string& key) const {
  const Origin* o = origins.find(key);
  if (!o) return source + ": key '" + key + "': ";
  return source + ", line " + std::to_string(o->line) + ": section [" + o->section + "], key '" + key + "': ";
}

namespace {

void SettingsLoader::readconf() {
  const IniFile& ini = ini_;
  config_data.source = ini.source_name();
  auto set_origin = [&](const std::string& section, const std::string& key) {
    config_data.origins.set(key, {section, ini.line_of(section, key)});
  };
  base::OrderedMap<std::string, std::string>& controller_sections = config_data.wlc_sections;

  for (const std::string& section : ini.sections()) {
    if (contains(section, kGeneral)) {
      for (const std::string& key : ini.keys(section)) {
        config_data.values.set(key, *ini.get(section, key));
        set_origin(section, key);
      }
    }
    // The typed keys come from the section named exactly General, whichever section
    // is being read, so controller sections above it still see its generation.
    if (ini.has_section(kGeneral)) {
      for (const SettingKey& k : setting_keys()) {
        if (k.place != KeyPlace::General || k.reading != KeyReading::OnOff) continue;
        const std::string key(k.name);
        if (auto b = ini.get_bool(kGeneral, key)) {
          config_data.values.set(key, *b);
          set_origin(kGeneral, key);
        }
      }
      if (auto b = ini.get_bool(kGeneral, "loc_filter")) config_data.loc_filter = *b;
      if (auto n = ini.get_int(kGeneral, "wlc_type")) {
        // No value polls no controller, which a user may want; a number of no
        // generation polls none too, but only by mistake.
        if (*n != 1 && *n != 2)
          throw StartupError(ini.location(kGeneral, "wlc_type") + "'" + base::strip(*ini.get(kGeneral, "wlc_type")) +
                             "' is not a controller generation (1 or 2)");
        config_data.values.set("wlc_type", *n);
        set_origin(kGeneral, "wlc_type");
      }
    }
    if (auto list = config_data.text("loc_list"); list && !list->empty())
      config_data.loc_list = base::split(*list, ",");
    if (contains(section, "WLC-")) {
      // The controller map holds one entry per name: a second section of the same
      // name would silently replace the first, whose controller and APs would then
      // never be polled.
      const std::string name = controller_name(section);
      if (const std::string* first = controller_sections.find(name))
        throw StartupError(ini.source_name() + ": sections [" + *first + "] (line " +
                           std::to_string(ini.section_line(*first)) + ") and [" + section + "] (line " +
                           std::to_string(ini.section_line(section)) + ") both give the controller name '" + name +
                           "' (the text after the first \"-\" up to the next); rename one of them");
      controller_sections.set(name, section);
      read_controller_section(section);
    }
  }

  if (ini.has_section("AP-List")) import_ap_list(ini, config_data, log_, out_.imported_aps);
  if (ini.has_section("AP-CSV")) import_ap_csv(ini, config_data, log_, out_.imported_aps);
  if (ini.has_section("DataExport")) read_data_export();
  read_distribution();
  check_broker_connection();
  read_site_keys();
}

void SettingsLoader::read_controller_section(const std::string& section) {
  const IniFile& ini = ini_;
  const std::string name = controller_name(section);
  const bool has_general = ini.has_section(kGeneral);

  // The section a key is read from: own section first, then General; null for none.
  auto source_of = [&](const std::string& key) -> const std::string* {
    if (ini.get_raw(section, key)) return &section;
    if (has_general && ini.get_raw(kGeneral, key)) return &kGeneral;
    return nullptr;
  };
  auto lookup = [&](const std::string& key) -> Text {
    const std::string* from = source_of(key);
    return from ? ini.get(*from, key) : std::nullopt;
  };
  // Sessions compare the mode exactly, and users write "SSH" as often as "ssh".
  auto access_mode = [&](const std::string& key, const std::string& fallback) -> std::string {
    const std::string* from = source_of(key);
    if (!from) return fallback;
    std::string text = *ini.get(*from, key);
    if (auto mode = read_access_mode(text)) return *mode;
    throw StartupError(ini.location(*from, key) + "'" + text + "' is not an access mode (telnet or ssh)");
  };
  Prompter& prompter = prompter_;

  Text active_text = ini.get(section, "active");
  const bool active = !active_text || !active_text->empty();
  // A run that hands its work to workers logs in nowhere: the workers hold the
  // credentials, so none is asked for here.
  const bool hands_work_out = ini.has_section("Distribution") && ini.get_bool("Distribution", "dist_enable").value_or(false);
  auto ask = [&](const std::string& key, const std::string& prompt, bool echo) -> Text {
    if (auto v = lookup(key)) return v;
    if (!active || hands_work_out) return std::nullopt;
    try {
      return prompter.ask(prompt, echo);
    } catch (const PromptError& e) {
      throw StartupError(std::string(e.what()) + " (controller section [" + section + "])");
    }
  };

  std::string mode = access_mode("mode", "telnet");
  std::string ap_mode = access_mode("ap_mode", mode);
  Text wlc_user = ask("wlc_user", "Please specify the WLC username (" + section + "): ", true);
  Text wlc_pasw = ask("wlc_pasw", "Please specify the WLC password (" + section + "): ", false);
  Text wlc_enable = lookup("wlc_enable");
  if (!wlc_enable) wlc_enable = wlc_pasw;
  Text ap_user = ask("ap_user", "Please specify the AP  username (" + section + "): ", true);
  Text ap_pasw = ask("ap_pasw", "Please specify the AP  password (" + section + "): ", false);
  Text ap_enable = lookup("ap_enable");
  if (!ap_enable) ap_enable = ap_pasw;
  // Checked once the file says whether it hands its work to workers: a settings file
  // may use "site" for its own %(site)s references.
  if (const std::string* from = source_of("site"); from && !base::strip(*ini.get(*from, "site")).empty()) {
    config_data.wlc_sites.set(name, base::strip(*ini.get(*from, "site")));
    site_sections_.set(name, *from);
  } else {
    config_data.wlc_sites.set(name, "default");
  }
  std::string ipaddr = ini.get(section, "ipaddr").value_or("missing_wlc_ipaddr");
  std::optional<int> port;
  if (auto p = ini.get(section, "port"))
    port = read_port(ini, section, *p);
  else
    port = mode == "ssh" ? 22 : 23;

  std::optional<long> wlc_type;
  if (const SettingValue* v = config_data.values.find("wlc_type"))
    if (const long* n = std::get_if<long>(v)) wlc_type = *n;
  const int active_value = active && wlc_type ? int(*wlc_type) : 0;

  std::shared_ptr<marrik::Controller> record;
  if (wlc_type == 1) {
    record = std::make_shared<marrik::Wlc>(marrik::WlcParams{.hostname = name,
                                                             .ipaddr = ipaddr,
                                                             .username = wlc_user,
                                                             .password = wlc_pasw,
                                                             .mode = mode,
                                                             .port = port,
                                                             .generation = active_value,
                                                             .ap_mode = ap_mode,
                                                             .ap_pasw = ap_pasw,
                                                             .ap_user = ap_user,
                                                             .ap_enable = ap_enable});
  } else if (wlc_type == 2) {
    record = std::make_shared<marrik::Nexar>(marrik::NexarParams{.hostname = name,
                                                                 .ipaddr = ipaddr,
                                                                 .mode = mode,
                                                                 .port = port,
                                                                 .generation = active_value,
                                                                 .wlc_user = wlc_user,
                                                                 .wlc_pasw = wlc_pasw,
                                                                 .wlc_enable = wlc_enable,
                                                                 .ap_mode = ap_mode,
                                                                 .ap_user = ap_user,
                                                                 .ap_pasw = ap_pasw,
                                                                 .ap_enable = ap_enable});
  }
  config_data.wlcs.set(name, record);
}

void SettingsLoader::read_data_export() {
  const IniFile& ini = ini_;
  const std::string section = "DataExport";
  ExportSettings& x = out_;
  auto text = [&](const char* key, std::string& field) {
    if (auto v = ini.get(section, key); v && !v->empty()) field = *v;
  };
  if (auto b = ini.get_bool(section, "textfile_out")) x.textfile_out = *b;
  if (auto b = ini.get_bool(section, "dx_enable")) x.dx_enable = *b;
  text("dx_srv_addr", x.dx_srv_addr);
  text("dx_srv_port", x.dx_srv_port);
  text("dx_srv_user", x.dx_srv_user);
  if (auto v = ini.get(section, "dx_srv_pasw"); v && !v->empty()) x.dx_srv_pasw = *v;
  text("dx_queue", x.dx_queue);
  if (auto b = ini.get_bool(section, "dx_durable")) x.dx_durable = *b;
  if (auto b = ini.get_bool(section, "dx_tls")) x.dx_tls = *b;
  text("dx_tls_ca", x.dx_tls_ca);
  text("dx_tls_cert", x.dx_tls_cert);
  text("dx_tls_key", x.dx_tls_key);
  if (auto v = ini.get(section, "dx_retry_limit"); v && !v->empty()) {
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(v->c_str(), &end, 10);
    if (*end != '\0' || errno || seconds < 0 || seconds > 86400)
      throw StartupError(ini.location(section, "dx_retry_limit") + "'" + *v +
                         "' is not a number of seconds from 0 to 86400");
    x.dx_retry_limit = std::chrono::seconds(seconds);
  }
  // The broker port is handed on as written; refuse what no connection could use.
  char* end = nullptr;
  long port = std::strtol(x.dx_srv_port.c_str(), &end, 10);
  if (x.dx_srv_port.empty() || *end != '\0' || port < 1 || port > 65535)
    throw StartupError(ini.source_name() + ", line " + std::to_string(ini.line_of(section, "dx_srv_port")) +
                       ": [DataExport] dx_srv_port: not a TCP port number: '" + x.dx_srv_port + "'");
}

std::string SettingsLoader::site_of(const std::string& section, const std::string& key,
                                    const std::string& value) const {
  const std::string site = base::strip(value);
  if (!valid_site_name(site))
    throw StartupError(ini_.location(section, key) + "'" + value +
                       "' is not a site name (letters, digits, \".\", \"_\" and \"-\", at most 64)");
  return site;
}

void SettingsLoader::read_distribution() {
  const IniFile& ini = ini_;
  DistributionSettings& d = out_;
  const std::string section = "Distribution";
  if (ini.has_section(section))
    if (auto b = ini.get_bool(section, "dist_enable")) d.dist_enable = *b;
  std::optional<std::string> general_site;
  if (ini.has_section(kGeneral))
    if (auto v = ini.get(kGeneral, "site"); v && !base::strip(*v).empty()) general_site = *v;
  if (d.dist_enable) {
    if (general_site) d.site = site_of(kGeneral, "site", *general_site);
    for (const auto& [name, from] : site_sections_) site_of(from, "site", *ini.get(from, "site"));
  } else if (general_site) {
    d.site = base::strip(*general_site);
  }
  if (!ini.has_section(section)) return;
  if (auto v = ini.get(section, "dist_deadline"); v && !v->empty()) {
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(v->c_str(), &end, 10);
    if (*end != '\0' || errno || seconds < 0 || seconds > 7 * 86400)
      throw StartupError(ini.location(section, "dist_deadline") + "'" + *v +
                         "' is not a number of seconds from 0 to 604800");
    d.dist_deadline = std::chrono::seconds(seconds);
  }
  if (auto v = ini.get(section, "key_file"); v && !base::strip(*v).empty()) d.key_file = base::strip(*v);
  if (auto v = ini.get(section, "sites"); v && !v->empty()) {
    d.sites.clear();
    for (const std::string& part : base::split(*v, ",")) {
      const std::string site = site_of(section, "sites", part);
      if (std::find(d.sites.begin(), d.sites.end(), site) == d.sites.end()) d.sites.push_back(site);
    }
  }
}

void SettingsLoader::check_broker_connection() {
  ExportSettings& x = out_;
  if (!x.dx_enable && !out_.dist_enable && role_ != SettingsRole::worker) return;
  if (x.dx_tls) check_tls_files();
  // No password is built in: ask for it, and without a terminal to ask at, stop. A
  // worker is a service with no one to ask: its caller refuses a missing password.
  if (!x.dx_srv_pasw && role_ == SettingsRole::run) {
    try {
      x.dx_srv_pasw = prompter_.ask("Please specify the RabbitMQ password (" + x.dx_srv_user + "): ", false);
    } catch (const PromptError& e) {
      throw StartupError(std::string(e.what()) + " ([DataExport] dx_srv_pasw is not set)");
    }
  }
}

// The keys of the sites the run sends work to, or the worker serves: every job and
// result is signed with its site's key, so neither role starts without them.
void SettingsLoader::read_site_keys() {
  DistributionSettings& d = out_;
  if (role_ != SettingsRole::worker && !d.dist_enable) return;
  const std::string section = "Distribution";
  if (d.key_file.empty())
    throw StartupError(ini_.source_name() + ": [Distribution] key_file is not set: the jobs and results of a " +
                       "distributed run are signed with the key of their site (make one with kelvarro " +
                       "--make-site-key SITE)");
  const std::string where = ini_.location(section, "key_file");
  try {
    d.site_keys = SiteKeys::read(d.key_file);
  } catch (const StartupError& e) {
    throw StartupError(where + e.what());
  }
  std::vector<std::string> needed;
  if (role_ == SettingsRole::worker) {
    needed = d.sites;
  } else {
    for (const auto& [name, record] : config_data.wlcs)
      if (record && record->generation != 0) needed.push_back(*config_data.wlc_sites.find(name));
    if (!out_.imported_aps.aps.empty()) needed.push_back(d.site);
  }
  for (const std::string& site : needed)
    if (!d.site_keys.has(site))
      throw StartupError(where + "'" + d.key_file + "' holds no key for the site " + site + " (make one with " +
                         "kelvarro --make-site-key " + site + ")");
}

// The files TLS to the broker needs, checked before anything is contacted: the CA is
// required (verification cannot be switched off), a client certificate comes with its
// key, and every file named must be readable by this process.
void SettingsLoader::check_tls_files() const {
  const IniFile& ini = ini_;
  const std::string section = "DataExport";
  const ExportSettings& x = out_;
  auto at = [&](const char* key) {
    return ini.source_name() + ", line " + std::to_string(ini.line_of(section, key)) + ": [DataExport] ";
  };
  if (x.dx_tls_ca.empty())
    throw StartupError(at("dx_tls") + "dx_tls is on and dx_tls_ca names no CA certificate file");
  if (x.dx_tls_cert.empty() != x.dx_tls_key.empty()) {
    const char* given = x.dx_tls_cert.empty() ? "dx_tls_key" : "dx_tls_cert";
    const char* missing = x.dx_tls_cert.empty() ? "dx_tls_cert" : "dx_tls_key";
    throw StartupError(at(given) + given + " is set and " + missing +
                       " is not: a client certificate needs its key, and a key its certificate");
  }
  for (const auto& [key, file] : {std::pair<const char*, const std::string&>{"dx_tls_ca", x.dx_tls_ca},
                                  {"dx_tls_cert", x.dx_tls_cert},
                                  {"dx_tls_key", x.dx_tls_key}}) {
    if (file.empty()) continue;
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec))
      throw StartupError(at(key) + key + ": '" + file + "' is a folder, not a PEM file");
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      const int why = errno;
      throw StartupError(at(key) + key + ": cannot read '" + file + "': " + std::strerror(why));
    }
  }
}

}  // namespace

bool valid_site_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

Settings load_settings(const std::string& path, Prompter& prompter, Logger& log, bool show_warnings,
                       SettingsRole role) {
  if (!std::filesystem::exists(path)) {
    // The whole path looked at, so a wrong working folder shows at once.
    std::error_code ec;
    const std::filesystem::path looked_at = std::filesystem::absolute(path, ec);
    std::cerr << "ERROR: Config file not found. \"" << (ec ? path : looked_at.lexically_normal().string()) << "\"\n"
              << "  Verify the path or use the --generate-configs option.\n"
              << std::flush;
    throw ProgramExit(1);
  }
  Settings settings;
  try {
    IniFile ini = IniFile::load(path);
    // Shown before anything is asked or refused: a mistyped key often explains both.
    settings.warnings = setting_warnings(ini);
    if (auto readable = readable_passwords_warning(path, ini)) settings.warnings.push_back(*readable);
    if (show_warnings)
      for (const std::string& warning : settings.warnings) base::print_error_line("WARNING: " + warning);
    SettingsLoader(ini, prompter, log, settings, role).readconf();
  } catch (const IniError& e) {
    throw StartupError(e.what());
  }
  // Its errors name the settings file themselves.
  static_cast<RunSettings&>(settings) = derive_run_settings(settings.config_data);
  return settings;
}

}  // namespace kelvarro
