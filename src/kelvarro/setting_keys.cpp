// The table of settings keys; see setting_keys.hpp.
#include "kelvarro/setting_keys.hpp"

#include <algorithm>
#include <array>

namespace kelvarro {
namespace {

using enum KeyPlace;
using enum KeyReading;

// Holds the table of settings keys, each with the place it is read in and the way its value is
// read, and answers questions about it. setting_keys() gives the whole table for callers that walk
// it, find_setting_key() looks up a single name, and the two read_in functions translate a place
// into a yes or no for a kind of section. The table is a compile-time constant, so it needs no
// set-up and no locking. Names must be lower case and should occur once, since a lookup stops at
// the first match.
constexpr std::array kKeys = std::to_array<SettingKey>({
    // Controllers, and the fallbacks of the controller sections.
    {"wlc_type", General, Number},
    {"mode", GeneralAndController, Text},
    {"ap_mode", GeneralAndController, Text},
    {"wlc_user", GeneralAndController, Text},
    {"wlc_pasw", GeneralAndController, Text},
    {"wlc_enable", GeneralAndController, Text},
    {"ap_user", GeneralAndController, Text},
    {"ap_pasw", GeneralAndController, Text},
    {"ap_enable", GeneralAndController, Text},
    {"active", Controller, Active},
    {"ipaddr", Controller, Text},
    {"port", Controller, Number},
    {"ap_name_filter", General, Text},
    // SSH host keys.
    {"ssh_host_key_policy", General, Text},
    {"ssh_known_hosts", General, Text},
    // Features.
    {"poller_enable", General, OnOff},
    {"event_enable", General, OnOff},
    {"dfstrace_enable", General, OnOff},
    {"collect_ap_crash", General, YesNoWord},
    {"collect_supp_bundle", General, YesNoWord},
    {"wlc_config_backup", General, YesNoWord},
    {"ap_fs_check", General, YesNoWord},
    {"ap_fs_recover", General, YesNoWord},
    {"ap_cert_check", General, YesNoWord},
    // Workload.
    {"concurrent_conn", General, Number},
    {"ap_timeout", General, Number},
    {"device_deadline", General, Number},
    {"wait_lock", General, Number},
    {"max_output_mb", General, Number},
    // Output, logging and time.
    {"utctime", General, YesNoWord},
    {"file_timestamp", General, YesNoWord},
    {"poller_root", General, Text},
    {"logs", General, Text},
    {"log_to_file_mode", General, Text},
    {"syslog_server", General, Text},
    {"report_file", General, Text},
    // File transfer.
    {"transfer_mode", General, Text},
    {"tftp_addr", General, Text},
    {"tftp_addr_v6", General, Text},
    {"tftp_path", General, Text},
    {"ftp_addr", General, Text},
    {"ftp_path", General, Text},
    {"ftp_user", General, Text},
    {"ftp_pasw", General, Text},
    // Location filter of the CSV import.
    {"loc_filter", General, OnOff},
    {"loc_list", General, Text},
    // Command lists and data files.
    {"cmdlist_wlc", General, Text},
    {"cmdlist_nexar", General, Text},
    {"cmdlist_vorsk", General, Text},
    {"cmdlist_tillo", General, Text},
    {"cmdlist_tillo_qca", General, Text},
    {"cmdlist_tillo_bcm", General, Text},
    {"dfs_tracecmds_vorsk", General, Text},
    {"dfs_tracecmds_tillo", General, Text},
    {"ram_filemap", General, Text},
    {"ram_cleanup", General, Text},
    // Export of poll documents.
    {"textfile_out", DataExport, OnOff},
    {"dx_enable", DataExport, OnOff},
    {"dx_srv_addr", DataExport, Text},
    {"dx_srv_port", DataExport, Text},
    {"dx_srv_user", DataExport, Text},
    {"dx_srv_pasw", DataExport, Text},
    {"dx_queue", DataExport, Text},
    {"dx_retry_limit", DataExport, Number},
    {"dx_durable", DataExport, OnOff},
    {"dist_enable", Distribution, OnOff},
    {"dist_deadline", Distribution, Number},
    {"sites", Distribution, Text},
    {"key_file", Distribution, Text},
    {"site", GeneralAndController, Text},
    {"dx_tls", DataExport, OnOff},
    {"dx_tls_ca", DataExport, Text},
    {"dx_tls_cert", DataExport, Text},
    {"dx_tls_key", DataExport, Text},
});

}  // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const SettingKey> setting_keys() { return kKeys; }

const SettingKey* find_setting_key(std::string_view name) {
  // A linear search with an exact, case-sensitive comparison: "mode" is found, "Mode" is not, so
  // the caller has to lower the case first.
  auto it = std::find_if(kKeys.begin(), kKeys.end(), [&](const SettingKey& k) { return k.name == name; });
  // The pointer leads into the table itself: it stays valid for the whole program and must not be
  // deleted.
  return it == kKeys.end() ? nullptr : &*it;
}

// A key read in both kinds of section satisfies both functions: "mode" is true for each, "active"
// only for the controller one. DataExport and Distribution keys such as "dx_queue" are false for
// both, so callers must test those places themselves.
bool read_in_general(KeyPlace place) { return place == General || place == GeneralAndController; }
bool read_in_controller(KeyPlace place) { return place == Controller || place == GeneralAndController; }

}  // namespace kelvarro
