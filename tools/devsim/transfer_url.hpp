// A transfer destination as an AP's command line reads it: "tftp://" or "ftp://",
// then the authority up to the next "/", then the path as sent. In the authority the
// login ends at the LAST "@" (a user name may hold "@" itself) and splits at its FIRST
// ":" into user and password; the host is a name, an IPv4 address or "[v6]", with an
// optional ":port" (so the lab's tests may use servers on other ports; without one
// the standard ports 69 and 21 apply).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devsim {

struct TransferUrl {
  std::string scheme;                  // "tftp" or "ftp"
  std::optional<std::string> user;     // absent: no "@" in the authority
  std::optional<std::string> password; // absent: no ":" in the login
  std::string host;                    // as written; IPv6 in brackets
  std::optional<std::uint16_t> port;
  std::string path;                    // from the "/" after the authority, as sent; may be ""

  // The last part of the path: the name the file gets on the server ("" when the
  // path ends in "/").
  std::string file_name() const;
  // The URL without its login, path escaped for libcurl.
  std::string client_url() const;
  // The URL to show in replies: the user kept, the password left out.
  std::string shown() const;
};

// Nothing when `text` is not a tftp or ftp URL with a host, or its port is no number
// from 1 to 65535.
std::optional<TransferUrl> parse_transfer_url(std::string_view text);

// Whether `host` (as in TransferUrl) is this machine's loopback: 127.0.0.0/8, [::1]
// or "localhost". The lab sends files nowhere else.
bool is_loopback_host(const std::string& host);

}  // namespace devsim
