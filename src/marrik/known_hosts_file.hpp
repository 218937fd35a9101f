// KnownHostsFile: one OpenSSH-format known-hosts file, read once into a
// KnownHostsTable on first use, each host key checked against that table without
// touching the disk, and first-contact entries appended to the file and the table
// together, so that a fleet of thousands of hosts costs one read of the file rather
// than one read per connection. Thread-safe: every connection given the same object
// shares its table, and a first contact that many connections race for is recorded
// once.
#pragma once

#include <mutex>
#include <string_view>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "marrik/known_hosts_table.hpp"

namespace marrik {

// The known-hosts file cannot be read; the text says why.
class KnownHostsReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A new entry cannot be appended to the file; the text says why.
class KnownHostsWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each call holds the lock only for the lookup and, on first contact, the append.
class KnownHostsFile {
 public:
  enum class Outcome { known, recorded, unknown, changed, revoked };

  // Nothing is read until the first lookup.
  explicit KnownHostsFile(std::string path) : path_(std::move(path)) {}
  // A store held in memory only: the lines of `text` (a known-hosts file's), under the
  // name `path` for error texts. Nothing is read or written; first-contact entries are
  // kept for learned().
  KnownHostsFile(std::string path, std::string_view text) : path_(std::move(path)), in_memory_(true), loaded_(true) {
    table_.add_text(text);
  }
  KnownHostsFile(const KnownHostsFile&) = delete;
  KnownHostsFile& operator=(const KnownHostsFile&) = delete;

  const std::string& path() const { return path_; }

  // The key types recorded for the name; empty when none or the file cannot be read
  // (check() reports that).
  std::vector<std::string> key_types(const std::string& name);

  // Checks the key; an unknown name is appended to the file and the table when
  // record_new is set (recorded), and left alone otherwise (unknown). Throws
  // KnownHostsReadError and KnownHostsWriteError.
  Outcome check(const std::string& name, const HostKey& key, bool record_new);

  // The entries a store in memory recorded on first contact, in order.
  std::vector<std::pair<std::string, HostKey>> learned();

 private:
  void load();  // with mutex_ held; a file that could not be read is tried again next time
  void append(const std::string& line);

  const std::string path_;
  const bool in_memory_ = false;
  std::mutex mutex_;
  bool loaded_ = false;  // guarded by mutex_, as are the table and learned_
  KnownHostsTable table_;
  std::vector<std::pair<std::string, HostKey>> learned_;
};

}  // namespace marrik
