// The SSH host keys of the lab's devices. Each device has its own ed25519 key, made
// the first time it is needed and kept in <state>/hostkeys/<device>.key (OpenSSH
// private key format), so a client that recorded it sees the same key on the next
// run; rotate() replaces it, to test a client against a changed host key. Without a
// folder the keys live for one run only. Calls come from the lab's constructor and
// from rotate requests; the object holds no state between calls beyond the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tools/devsim/ssh_handles.hpp"

namespace devsim {

class HostKeys {
 public:
  explicit HostKeys(std::optional<std::filesystem::path> folder);

  // The device's key: read from its file, or made and stored when there is none.
  // Throws LabError naming the device and the file when it can do neither.
  SshKey load_or_create(const std::string& device) const;
  // A new key for the device, stored in place of the old one.
  SshKey rotate(const std::string& device) const;

  std::optional<std::filesystem::path> file(const std::string& device) const;

 private:
  SshKey create(const std::string& device) const;
  std::optional<std::filesystem::path> folder_;
};

// The public half of a key as "ssh-ed25519 AAAA...", for comparing what a client saw.
std::string public_key_text(ssh_key key);

}  // namespace devsim
