// Per-device SSH host keys; see host_keys.hpp.
#include "tools/devsim/host_keys.hpp"

#include <unistd.h>

#include <system_error>

#include "tools/devsim/lab_error.hpp"

namespace devsim {

// Without a folder nothing is stored and keys exist only in memory. The error_code overload turns
// a failure into a LabError instead of a filesystem_error; a folder that already exists is no
// failure.
HostKeys::HostKeys(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {
  if (folder_) {
    std::error_code ec;
    std::filesystem::create_directories(*folder_, ec);
    if (ec) throw LabError("", "cannot create the host key folder " + folder_->string() + ": " + ec.message());
  }
}

// The device name is the file name: "gallix-1" is kept in "gallix-1.key". Absent when there is no
// folder.
std::optional<std::filesystem::path> HostKeys::file(const std::string& device) const {
  if (!folder_) return std::nullopt;
  return *folder_ / (device + ".key");
}

// With a folder, a device keeps its key from run to run; without one, each call makes a new key.
SshKey HostKeys::load_or_create(const std::string& device) const {
  auto path = file(device);
  if (path && std::filesystem::exists(*path)) {
    ssh_key raw = nullptr;
    // A key file that cannot be read is an error and is not replaced, so a device never changes
    // its identity unnoticed.
    if (ssh_pki_import_privkey_file(path->c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK)
      throw LabError(device, "cannot read the host key " + path->string() +
                                 " (remove it to have a new one made)");
    return SshKey(raw);
  }
  return create(device);
}

// Skips the stored key, which create then replaces if there is a folder.
SshKey HostKeys::rotate(const std::string& device) const { return create(device); }

SshKey HostKeys::create(const std::string& device) const {
  ssh_key raw = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw) != SSH_OK)
    throw LabError(device, "cannot generate a host key");
  // Wrapped before the file steps, which may throw.
  SshKey key(raw);
  if (auto path = file(device)) {
    // Write beside it and rename, so a crash never leaves a half-written key that
    // would fail every later run.
    auto temporary = *path;
    // The process id keeps two processes from writing the same temporary file.
    temporary += ".new." + std::to_string(::getpid());
    if (ssh_pki_export_privkey_file(key.get(), nullptr, nullptr, nullptr, temporary.c_str()) != SSH_OK)
      throw LabError(device, "cannot write the host key " + temporary.string());
    std::error_code ec;
    // It is a private key: only its owner reads it (libssh leaves the mode to umask).
    std::filesystem::permissions(temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ec);
    std::filesystem::rename(temporary, *path, ec);
    if (ec) {
      std::filesystem::remove(temporary, ec);
      throw LabError(device, "cannot store the host key " + path->string());
    }
  }
  return key;
}

// Key type, a space and the base64 text, or an empty string if the export fails. libssh allocates
// the base64 buffer, so it is freed here once copied.
std::string public_key_text(ssh_key key) {
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK) return {};
  std::string text = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + base64;
  ssh_string_free_char(base64);
  return text;
}

}  // namespace devsim
