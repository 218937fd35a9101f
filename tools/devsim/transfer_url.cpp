// Reading transfer URLs; see transfer_url.hpp.
#include "tools/devsim/transfer_url.hpp"

#include <arpa/inet.h>

#include <cctype>

namespace devsim {
namespace {

// Empty text is not a number here. The cast matters because isdigit is undefined for negative char
// values.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// libcurl decodes percent escapes in the path; escape everything that is not plainly
// part of a path so that the server gets the name exactly as the AP was told it.
std::string escape_path(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      // "%" itself is escaped too, so a typed "%41" travels as "%2541" and is decoded back to
      // "%41", not to "A". The unsigned byte keeps both table indexes within 0 to 15: 0xC3 gives
      // 12 and 3, hence "%C3".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::optional<TransferUrl> parse_transfer_url(std::string_view text) {
  TransferUrl u;
  for (std::string_view scheme : {"tftp", "ftp"}) {
    if (text.starts_with(std::string(scheme) + "://")) {
      u.scheme = scheme;
      text.remove_prefix(scheme.size() + 3);
      break;
    }
  }
  if (u.scheme.empty()) return std::nullopt;

  const auto slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  u.path = slash == std::string_view::npos ? "" : std::string(text.substr(slash));

  // For the authority "u@x:p:q@host:2121" the login is "u@x:p:q", which gives user "u@x" and
  // password "p:q". This must come before the port is looked for, or a colon in the login would be
  // taken for the port's.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view login = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const auto colon = login.find(':');
    u.user = std::string(login.substr(0, colon));
    if (colon != std::string_view::npos) u.password = std::string(login.substr(colon + 1));
  }

  std::string_view port;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay in the host, so the URL builders can join it with a port unchanged.
    u.host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
      // Refused here because an empty `port` further down means that none was given.
      if (port.empty()) return std::nullopt;
    }
  } else {
    const auto colon = authority.find(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
  }
  if (u.host.empty() || u.host == "[]") return std::nullopt;
  if (!port.empty()) {
    // At most five digits keeps stoi within 99999, so it cannot throw; the range check then
    // refuses 0 and 65536 upwards.
    if (!all_digits(port) || port.size() > 5) return std::nullopt;
    const int n = std::stoi(std::string(port));
    if (n < 1 || n > 65535) return std::nullopt;
    u.port = static_cast<std::uint16_t>(n);
  }
  return u;
}

std::string TransferUrl::file_name() const {
  // A parsed path is empty or starts with "/", so finding no slash means there is no name.
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TransferUrl::client_url() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out + escape_path(path);
}

std::string TransferUrl::shown() const {
  std::string out = scheme + "://";
  if (user) out += *user + "@";
  out += host;
  if (port) out += ":" + std::to_string(*port);
  return out + path;
}

// Judges the text alone and looks up no names, so any name other than "localhost" is refused,
// wherever it may lead.
bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  if (host == "[::1]") return true;
  in_addr v4{};
  // In host byte order the top eight bits are the first of the four numbers, so 127 there covers
  // the whole block.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

}  // namespace devsim
