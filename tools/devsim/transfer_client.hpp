// The lab's client for file servers: uploads a byte string to a "tftp://" or "ftp://"
// URL over libcurl, so the simulated devices really send what they say they send.
// The login is given apart from the URL and never parsed from it, since a user name
// may itself hold "@" ("anonymous@kelvarro"). Each transfer is bounded in time.
//
// Threads: one client belongs to one thread at a time; clients in different threads
// are independent (libcurl's global set-up is done once, before the first handle).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace devsim {

struct TransferLimits {
  std::chrono::milliseconds connect{3000};  // reaching the server (FTP: the control connection)
  std::chrono::milliseconds total{5000};    // the whole transfer
};

struct TransferLogin {
  std::optional<std::string> user;
  std::optional<std::string> password;  // absent: an empty one
};

struct TransferResult {
  bool ok = false;
  std::string error;  // why it failed, as one line of text; empty on success
};

class TransferClient {
 public:
  explicit TransferClient(TransferLimits limits = {});
  ~TransferClient();
  TransferClient(TransferClient&& other) noexcept;
  TransferClient& operator=(TransferClient&& other) noexcept;
  TransferClient(const TransferClient&) = delete;
  TransferClient& operator=(const TransferClient&) = delete;

  // Stores `content` as the file that `url` names. `url` carries no login; its path
  // is sent as it stands (percent escapes are decoded, as in any URL). FTP stores
  // the file with one command on the whole path, so empty path segments ("///name")
  // reach the server as written.
  TransferResult upload(const std::string& url, std::string_view content, const TransferLogin& login = {});

 private:
  CURL* handle_ = nullptr;
  TransferLimits limits_;
};

}  // namespace devsim
