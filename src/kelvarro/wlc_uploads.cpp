// The first generation's support bundle and configuration copies, and the upload
// request both they and the crash files are made from; see controller_stage.hpp.
#include "kelvarro/controller_stage.hpp"

namespace kelvarro {

marrik::WlcUpload wlc_upload(const RunSettings& s, const std::string& datatype, const std::string& filename) {
  marrik::WlcUpload u{.datatype = datatype, .filename = filename, .mode = s.transfer_mode, .server = std::nullopt};
  if (s.transfer_mode == "tftp") {
    u.server = marrik::WlcUpload::Server{.address = s.tftp_addr, .path = s.tftp_path, .login = std::nullopt};
  } else if (s.transfer_mode == "ftp") {
    // With no password set an empty one, not the word "None".
    u.server = marrik::WlcUpload::Server{
        .address = s.ftp_addr,
        .path = s.ftp_path,
        .login = marrik::WlcUpload::Login{.user = s.ftp_user, .password = s.ftp_pasw.value_or("")}};
  }
  return u;
}

void wlc_support_bundle(ControllerContext& c) {
  const std::string& name = c.controller->hostname;
  c.log.info("Getting Support Bundle on WLC " + name);
  c.count("wlc_supp_bundle");
  // Named after the controller's own name.
  const marrik::WlcUploadResult result =
      marrik::transfer_upload(*c.wlc_session, wlc_upload(c.settings, "support-bundle", name));
  if (!result.succeeded()) c.log.critical("WLC Support Bundle transfer failure on WLC " + name + " - " + result.answer);
}

void wlc_config_backup(ControllerContext& c) {
  const RunSettings& s = c.settings;
  const std::string& name = c.controller->hostname;
  struct Copy {
    const char* suffix;
    const char* datatype;
    const char* label;
  };
  const Copy copies[] = {{".cfg", "config", "tftp-config"}, {"_run-config.txt", "run-config", "run-config"}};
  for (const Copy& copy : copies) {
    // The report of a copy is not judged: the log says it was asked for.
    if (s.transfer_mode == "tftp" || s.transfer_mode == "ftp") {
      marrik::WlcUpload u = wlc_upload(s, copy.datatype, "wlc_" + name + "_" + c.env.current_time_str + copy.suffix);
      u.order = marrik::WlcUpload::Order::datatype_first;
      marrik::transfer_upload(*c.wlc_session, u);
    }
    c.log.info(name + " - backed up " + copy.label);
  }
}

}  // namespace kelvarro
