// HostKeys: what SSH connections do with a server's host key — the policy — and the
// known-hosts file they check it against (or a store of known-hosts lines held in
// memory, for work done on behalf of another process that keeps the file). The caller
// creates one for a run (or a test) and hands it to every connection that is to share it; two objects are independent,
// whatever files and policies they name. Thread-safe: connections on many threads use
// one object at once, and its file's table is read once for all of them.
#pragma once

#include <string>
#include <vector>

#include "marrik/known_hosts_file.hpp"

namespace marrik {

// What a connection does with the server's host key:
// - AcceptNew: a host missing from the known-hosts file is recorded there; a host whose
//   key differs from the recorded ones (or is marked @revoked for it) is refused.
// - Strict: only a host whose recorded key matches is accepted; a host missing from the
//   file is refused as well, and nothing is written.
// - Off: any key is accepted; the file is neither read nor written.
enum class HostKeyPolicy { AcceptNew, Strict, Off };

class HostKeys {
 public:
  // Nothing is read until a connection checks a key.
  HostKeys(HostKeyPolicy policy, std::string known_hosts_path);
  // Keys held in memory: the lines of `known_hosts_text`, named `known_hosts_path` in
  // error texts, and the keys recorded on first contact kept for learned(), not written.
  HostKeys(HostKeyPolicy policy, std::string known_hosts_path, std::string_view known_hosts_text);
  HostKeys(const HostKeys&) = delete;
  HostKeys& operator=(const HostKeys&) = delete;

  HostKeyPolicy policy() const { return policy_; }
  const std::string& path() const { return file_.path(); }
  // Whether keys are checked at all (every policy but Off).
  bool checked() const { return policy_ != HostKeyPolicy::Off; }

  // The key types recorded for the name (as known_hosts_name() writes it), for the key
  // exchange to prefer; empty when none, the file cannot be read or keys are not checked.
  std::vector<std::string> key_types(const std::string& name);

  // Checks the server's key under the policy: under AcceptNew a name the file does not
  // know is recorded (recorded), under Strict it is not (unknown); under Off every key
  // is known and the file is not touched. Throws KnownHostsReadError and
  // KnownHostsWriteError.
  KnownHostsFile::Outcome check(const std::string& name, const HostKey& key);

  // What first contacts recorded, for keys held in memory (in order); empty otherwise.
  std::vector<std::pair<std::string, HostKey>> learned() { return file_.learned(); }

 private:
  const HostKeyPolicy policy_;
  KnownHostsFile file_;
};

}  // namespace marrik
