// Uploads over libcurl; see transfer_client.hpp.
#include "tools/devsim/transfer_client.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "tools/devsim/lab_error.hpp"

namespace devsim {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw LabError("", "cannot initialise libcurl");
  });
}

struct Source {
  std::string_view data;
  std::size_t at = 0;
};

extern "C" std::size_t read_source(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* source = static_cast<Source*>(user);
  const std::size_t n = std::min(size * count, source->data.size() - source->at);
  std::memcpy(buffer, source->data.data() + source->at, n);
  source->at += n;
  return n;
}

// The one place where libcurl's failures become text: the detail libcurl wrote, when it
// says more than the code's own words. A TFTP server that never answers leaves a
// misleading detail about the socket, so a time-out is told as such.
std::string failure_text(CURLcode code, const char* detail) {
  const std::string general = curl_easy_strerror(code);
  if (code == CURLE_OPERATION_TIMEDOUT || detail[0] == '\0') return general;
  return detail;
}

}  // namespace

TransferClient::TransferClient(TransferLimits limits) : limits_(limits) {
  global_init();
  handle_ = curl_easy_init();
  if (!handle_) throw LabError("", "cannot create a libcurl handle");
}

TransferClient::~TransferClient() {
  if (handle_) curl_easy_cleanup(handle_);
}

TransferClient::TransferClient(TransferClient&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), limits_(other.limits_) {}

TransferClient& TransferClient::operator=(TransferClient&& other) noexcept {
  if (this != &other) {
    if (handle_) curl_easy_cleanup(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    limits_ = other.limits_;
  }
  return *this;
}

TransferResult TransferClient::upload(const std::string& url, std::string_view content, const TransferLogin& login) {
  if (!handle_) return {false, "no transfer handle"};
  CURL* h = handle_;
  curl_easy_reset(h);
  Source source{content};
  char detail[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "tftp,ftp");
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_source);
  curl_easy_setopt(h, CURLOPT_READDATA, &source);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(content.size()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  // Session threads must not get libcurl's alarm signals.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
  curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  if (login.user) {
    curl_easy_setopt(h, CURLOPT_USERNAME, login.user->c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, login.password ? login.password->c_str() : "");
  }

  const CURLcode code = curl_easy_perform(h);
  // The options point at this call's locals; none may outlive it.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
  if (code != CURLE_OK) return {false, failure_text(code, detail)};
  return {true, ""};
}

}  // namespace devsim
