// Address test; see ip_address.hpp.
#include "marrik/ip_address.hpp"

#include <arpa/inet.h>

#include <string>

namespace marrik {

// Tries IPv4, then IPv6, on a zero-terminated copy, which inet_pton needs; 16 bytes hold either
// result.
bool is_ip_address(std::string_view text) {
  std::string s(text);
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace marrik
