// The host-key policy and its known-hosts file; see host_keys.hpp.
#include "marrik/host_keys.hpp"

#include <utility>

namespace marrik {

// Puts the policy in front of the known-hosts file: under Off both lookups return before they
// reach the file, so it is not loaded. The other policies pass on to it, and AcceptNew alone lets
// an unknown name be recorded.
HostKeys::HostKeys(HostKeyPolicy policy, std::string known_hosts_path)
    : policy_(policy), file_(std::move(known_hosts_path)) {}

HostKeys::HostKeys(HostKeyPolicy policy, std::string known_hosts_path, std::string_view known_hosts_text)
    : policy_(policy), file_(std::move(known_hosts_path), known_hosts_text) {}

std::vector<std::string> HostKeys::key_types(const std::string& name) {
  if (!checked()) return {};
  return file_.key_types(name);
}

KnownHostsFile::Outcome HostKeys::check(const std::string& name, const HostKey& key) {
  if (!checked()) return KnownHostsFile::Outcome::known;
  return file_.check(name, key, policy_ == HostKeyPolicy::AcceptNew);
}

}  // namespace marrik
