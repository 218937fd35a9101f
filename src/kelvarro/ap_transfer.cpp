// Transfers a Vorsk AP makes to the transfer server; see ap_transfer.hpp.
#include "kelvarro/ap_transfer.hpp"

#include "kelvarro/ap_stage.hpp"

namespace kelvarro {

namespace {

// The command, for TFTP and FTP; none for any other mode, which is logged as a
// configuration fault.
std::string build_for_mode(ApContext& c, const std::string& command) {
  // The caller has already built the command, with an empty URL for an unknown mode; the empty
  // return discards it and is the sign both callers test before sending.
  const std::string& mode = c.settings.transfer_mode;
  if (mode == "tftp" || mode == "ftp") return command;
  c.log.critical("Incorrect transfer mode: \"" + mode + "\". Please review config.");
  return "";
}

}  // namespace

// The brackets keep the colons of an IPv6 address apart from a port separator once the server
// stands in a URL. FTP takes its one address whatever useipv6 says, and an unknown mode gives an
// empty server.
std::string transfer_server(const RunSettings& s, bool useipv6) {
  if (s.transfer_mode == "tftp") return uses_ipv6_tftp(s, useipv6) ? "[" + s.tftp_addr_v6 + "]" : s.tftp_addr;
  if (s.transfer_mode == "ftp") return s.ftp_addr;
  return "";
}

// An AP that wants IPv6 still gets the plain TFTP address when no IPv6 address is configured.
bool uses_ipv6_tftp(const RunSettings& s, bool useipv6) {
  return s.transfer_mode == "tftp" && useipv6 && !s.tftp_addr_v6.empty();
}

std::string ftp_credentials(const std::string& user, const base::Text& password) {
  return base::given(password) ? user + ":" + *password : user;
}

// Time "T", AP "hall-ap" and part "rcore1" give "T-hall-ap_rcore1"; uploads and redirects share
// this form.
std::string server_file_name(std::string_view time_str, std::string_view hostname_sanitized,
                             std::string_view file_part) {
  return std::string(time_str) + "-" + std::string(hostname_sanitized) + "_" + std::string(file_part);
}

// "show tech" becomes "show-tech.log", since a space would end the URL within the AP's command.
std::string redirect_file_part(std::string_view command) { return base::replace_all(command, " ", "-") + ".log"; }

// The server must come with its IPv6 brackets already on, as transfer_server returns it. The path
// is set between slashes here: path "logs" and name "x.log" end the URL in "/logs/x.log".
std::string transfer_url(const RunSettings& s, std::string_view server, std::string_view name) {
  const std::string tail = "/" + std::string(name);
  if (s.transfer_mode == "tftp") return "tftp://" + std::string(server) + "/" + s.tftp_path + tail;
  if (s.transfer_mode == "ftp")
    return "ftp://" + ftp_credentials(s.ftp_user, s.ftp_pasw) + "@" + std::string(server) + "/" + s.ftp_path + tail;
  return "";
}

std::string upload_command(std::string_view flashfile, std::string_view url) {
  return "copy flash:/" + std::string(flashfile) + " " + std::string(url);
}

std::string redirect_command(std::string_view command, std::string_view url) {
  return std::string(command) + " | redirect " + std::string(url);
}

std::string ap_vorsk_uploadfile(ApContext& c, const std::string& flashfile, bool delete_after) {
  const RunSettings& s = c.settings;
  const marrik::Ap& ap = *c.ap;
  marrik::ApSession& session = *c.session;

  const std::string server = transfer_server(s, ap.useipv6);
  if (uses_ipv6_tftp(s, ap.useipv6)) c.log.debug("Upload to IPv6 TFTP " + s.tftp_addr_v6);
  std::string command;
  const std::string remote = server_file_name(c.env.current_time_str, ap.hostname_sanitized, flashfile);
  // TFTP without a server leaves the command empty for the test below. An unknown mode does go in,
  // so that build_for_mode logs it.
  if (!(s.transfer_mode == "tftp" && server.empty())) {
    const std::string url = transfer_url(s, server, remote);
    command = build_for_mode(c, upload_command(flashfile, url));
  }
  // The server is tested as well because FTP with no address still yields a non-empty command.
  if (server.empty() || command.empty()) {
    c.log.critical("Invalid transfer config. Server IP: " + server + ", transfer mode: " + s.transfer_mode);
    return "Error";
  }
  c.log.info(ap_prefix(ap) + "Uploading file " + flashfile + " to " + s.transfer_mode + " server: " + server);

  // The AP asks for the remote host and the destination file name; a bare return takes
  // the defaults, which are those of the command.
  session.sendcommand(command, "?");
  session.sendcommand("\r", "?");
  // Waiting for "#" instead of "?" spans the copy itself, so this answer holds its outcome.
  const std::string answer = session.sendcommand("\r", "#");
  if (answer.find("Error") != std::string::npos) {
    c.log.critical("Copy file " + flashfile + " error: " + answer);
    c.error("Upload error (VORSK) (" + flashfile + ")");
    return "Error";
  }
  // The server-side name is recorded, and only once the error test has passed.
  c.sink.upload(c.device, remote);
  // A failed upload has returned by now, so its file stays on the AP.
  if (delete_after) {
    // The AP asks for the file name, then for confirmation.
    session.sendcommand("delete flash:/" + flashfile, "?");
    session.sendcommand("\r", "?");
    session.sendcommand("\r", "#");
  }
  return "Success";
}

std::string ap_vorsk_cmdredirect(ApContext& c, const std::string& command) {
  const RunSettings& s = c.settings;
  const marrik::Ap& ap = *c.ap;

  const std::string server = transfer_server(s, ap.useipv6);
  if (uses_ipv6_tftp(s, ap.useipv6)) c.log.debug("Redirect to IPv6 TFTP " + s.tftp_addr_v6);
  const std::string remote =
      server_file_name(c.env.current_time_str, ap.hostname_sanitized, redirect_file_part(command));
  const std::string redirect = build_for_mode(c, redirect_command(command, transfer_url(s, server, remote)));
  // With no server or an unknown mode nothing is sent, and no upload is recorded.
  if (!server.empty() && !redirect.empty()) {
    c.session->sendcommand(redirect, "#");
    c.sink.upload(c.device, remote);
  }
  return "Success";
}

}  // namespace kelvarro
