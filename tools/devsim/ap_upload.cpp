// Uploads of a simulated AP; see ap_upload.hpp.
#include "tools/devsim/ap_upload.hpp"

#include "tools/devsim/transfer_client.hpp"
#include "tools/devsim/transfer_url.hpp"

namespace devsim {

// The checks run before any connection is made, and the first that fails gives the reason.
std::optional<std::string> ap_upload(const ApData& data, const std::string& url, std::string_view content) {
  auto u = parse_transfer_url(url);
  if (!u) return "Invalid destination URL";
  if (u->file_name().empty()) return "No destination file name";
  if (!is_loopback_host(u->host)) return "Network unreachable: the lab sends files only to loopback servers";
  // Exactly 64 MiB (67108864 bytes) still passes.
  if (static_cast<long long>(content.size()) > largest_upload) return "File too large for the lab";
  TransferClient client({data.transfer_limit, data.transfer_limit});
  TransferLogin login;
  // Only ftp URLs pass on their user and password; for other schemes the login stays as
  // constructed.
  if (u->scheme == "ftp") login = {u->user, u->password};
  TransferResult r = client.upload(u->client_url(), content, login);
  if (r.ok) return std::nullopt;
  // The poller reads the reason between the reply's last "(" and the next ")".
  for (char& c : r.error) {
    // With the brackets left alone, "(timeout (5 s))" would be read as "5 s"; now it reads
    // "timeout [5 s]".
    if (c == '(') c = '[';
    if (c == ')') c = ']';
  }
  return r.error;
}

std::string shown_url(const std::string& url) {
  auto u = parse_transfer_url(url);
  return u ? u->shown() : url;
}

}  // namespace devsim
