// Transfers that a Vorsk AP makes to the run's transfer server (TFTP or FTP): copying a
// file from its flash and deleting it afterwards, and running a command with its
// output redirected into a server file. The rules that build the AP's URLs are small
// pure functions; the two operations drive the AP's question-and-answer dialogue over
// the AP's session. Used by the AP worker thread that owns the session.
//
// The FTP password is part of the URLs the AP receives; the log lines built here name
// the server only, never a URL. (The AP's answer to a failed copy, logged as it came,
// echoes the command.)
#pragma once

#include <string>
#include <string_view>

#include "base/text.hpp"
#include "kelvarro/settings.hpp"

namespace kelvarro {

struct ApContext;

// The server as the AP's URL names it: in TFTP mode the IPv6 server in brackets for an
// AP reached over IPv6 when one is set, else the IPv4 server; in FTP mode the FTP
// server as written (never bracketed); empty for any other mode.
std::string transfer_server(const RunSettings& s, bool useipv6);

// Whether transfer_server chose the bracketed IPv6 TFTP server.
bool uses_ipv6_tftp(const RunSettings& s, bool useipv6);

// "user" or, with a password set, "user:password".
std::string ftp_credentials(const std::string& user, const base::Text& password);

// The file's name on the server: "<time>-<sanitized AP name>_<file part>".
std::string server_file_name(std::string_view time_str, std::string_view hostname_sanitized,
                             std::string_view file_part);

// The file part for a command's redirected output: every blank as "-", then ".log".
std::string redirect_file_part(std::string_view command);

// "tftp://<server>/<tftp_path>/<name>" or "ftp://<credentials>@<server>/<ftp_path>/<name>";
// empty for any other mode.
std::string transfer_url(const RunSettings& s, std::string_view server, std::string_view name);

// "copy flash:/<file> <url>".
std::string upload_command(std::string_view flashfile, std::string_view url);
// "<command> | redirect <url>".
std::string redirect_command(std::string_view command, std::string_view url);

// Has the AP copy `flashfile` from its flash to the server and, when `delete_after`,
// delete it from flash. "Success", or "Error" for a refused transfer configuration or
// an answer holding "Error" (then counted per file and the file kept). Session failures
// pass to the caller.
std::string ap_vorsk_uploadfile(ApContext& c, const std::string& flashfile, bool delete_after = true);

// Has the AP run `command` with its output redirected into a server file. Always
// "Success": the AP's answer is not examined.
std::string ap_vorsk_cmdredirect(ApContext& c, const std::string& command);

}  // namespace kelvarro
