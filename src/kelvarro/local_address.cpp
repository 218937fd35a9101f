// Default-route address lookup; see local_address.hpp.
#include "kelvarro/local_address.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/fd_io.hpp"
#include "base/unique_fd.hpp"
#include "base/text.hpp"

namespace kelvarro {

using base::UniqueFd;

namespace {

// Bit tested in the Flags column, which is read as hex: 0003 has it set, 0002 does not.
constexpr std::uint32_t kRouteUp = 0x0001;

// Reads the whole file; the kernel's tables report a size of 0, so read to the end.
std::optional<std::string> read_all(const std::string& path, std::string& error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  // A nonzero result is an errno value, so the reason comes from it and not from the global errno.
  if (const int failed = base::read_all(fd.get(), text); failed != 0) {
    error = "cannot read " + path + ": " + std::strerror(failed);
    return std::nullopt;
  }
  return text;
}

// The whole field must be hex digits. from_chars stops at the first other character, so the end
// check turns down "12G", which would otherwise pass as 0x12. An empty field, or a value over 32
// bits, fails through ec.
std::optional<std::uint32_t> parse_hex(const std::string& s) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::size_t> column(const std::vector<std::string>& header, const std::string& name) {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  return std::nullopt;
}

// The interface of the default route the kernel would use: among the routes that are
// up with destination and mask 0.0.0.0, the one of lowest metric (first on a tie).
std::optional<std::string> default_route_interface(const std::string& table,
                                                   const std::string& path, std::string& error) {
  const auto lines = base::split_lines(table);
  if (lines.empty()) {
    error = "routing table " + path + " is empty";
    return std::nullopt;
  }
  const auto header = base::split_words(lines.front());
  const auto iface_col = column(header, "Iface");
  const auto dest_col = column(header, "Destination");
  const auto flags_col = column(header, "Flags");
  const auto mask_col = column(header, "Mask");
  const auto metric_col = column(header, "Metric");
  // Metric is left out of this check on purpose: without that column every route keeps metric 0
  // and the first usable one wins.
  if (!iface_col || !dest_col || !flags_col || !mask_col) {
    error = "routing table " + path + " lacks the Iface, Destination, Flags or Mask column";
    return std::nullopt;
  }

  std::optional<std::string> best;
  std::uint32_t best_metric = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = base::split_words(lines[i]);
    auto field = [&](std::size_t col) -> std::optional<std::uint32_t> {
      if (col >= fields.size()) return std::nullopt;
      return parse_hex(fields[col]);
    };
    // A row cut short is skipped here, which is what allows the unchecked index into fields when
    // the route is taken as best.
    if (*iface_col >= fields.size()) continue;
    const auto dest = field(*dest_col);
    const auto mask = field(*mask_col);
    const auto flags = field(*flags_col);
    // Destination and mask are only compared with zero, so the byte order in which the table
    // prints addresses does not matter.
    if (!dest || !mask || !flags || *dest != 0 || *mask != 0 || !(*flags & kRouteUp)) continue;
    // The metric column is decimal in the kernel's table.
    std::uint32_t metric = 0;
    if (metric_col && *metric_col < fields.size()) {
      const auto& m = fields[*metric_col];
      // Text that is not a number leaves metric at 0, so such a route ranks as the most preferred.
      std::from_chars(m.data(), m.data() + m.size(), metric);
    }
    // The test on best lets a first route in even at the largest metric, which is not below the
    // starting value. The strict comparison keeps the earlier route on a tie: metrics 600, 100,
    // 100 select the second row.
    if (!best || metric < best_metric) {
      best = fields[*iface_col];
      best_metric = metric;
    }
  }
  if (!best) error = "no default IPv4 route";
  return best;
}

struct IfAddrsFree {
  void operator()(ifaddrs* p) const noexcept { freeifaddrs(p); }
};

std::optional<std::string> first_ipv4_address(const std::string& iface, std::string& error) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    error = std::string("cannot list network interfaces: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Takes the list over once getifaddrs has succeeded, so each return below frees it. The entries
  // die with it, hence the address is returned as a string of its own.
  const std::unique_ptr<ifaddrs, IfAddrsFree> owner(list);
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An interface has one entry per address, and an entry may carry none, so the null test must
    // come before the family is read. Entries of other families are passed over until an IPv4 one
    // turns up.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || iface != a->ifa_name)
      continue;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) return std::string(text);
  }
  error = "interface " + iface + " of the default IPv4 route has no IPv4 address";
  return std::nullopt;
}

}  // namespace

// Each step runs only if the one before gave a value, and each helper writes the error only when
// it returns none. So error stays empty exactly when address is set.
LocalAddressResult find_local_address(const std::string& route_table) {
  LocalAddressResult result;
  const auto table = read_all(route_table, result.error);
  if (!table) return result;
  const auto iface = default_route_interface(*table, route_table, result.error);
  if (!iface) return result;
  result.address = first_ipv4_address(*iface, result.error);
  return result;
}

}  // namespace kelvarro
