// The known-hosts table of the process: the OpenSSH-format file read once into memory,
// each SSH host key checked against it without touching the disk, and first-contact
// entries appended to the file and the table together, so that a fleet of thousands of
// hosts costs one read of the file rather than one read per connection.
//
// Lines read: "host[,host2...] keytype base64 [comment]", "[host]:port" for a port
// other than 22, hashed host fields "|1|salt|hmac" (HMAC-SHA1 of the host field text
// keyed with the salt), "*" and "?" wildcards, "!pattern" negations (a negated match
// excludes the line), "@revoked" lines (the key is refused for the hosts they name) and
// "@cert-authority" lines (ignored: certificates are not used). Blank lines, comments
// and malformed lines are skipped.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marrik {

// A public key as the file records it: "ssh-ed25519" and the base64 of the key blob.
struct HostKey {
  std::string type;
  std::string base64;
  bool operator==(const HostKey&) const = default;
};

// The host field that names host and port in the file: "host" for port 22,
// "[host]:port" otherwise; the host is lowercased, as names are matched without case.
std::string known_hosts_name(std::string_view host, int port);

// The host-key algorithms to offer in the key exchange: those of the recorded key
// types first (an "ssh-rsa" key: rsa-sha2-512, rsa-sha2-256, ssh-rsa), then the
// usual default list, without repeats.
std::string preferred_host_key_algorithms(const std::vector<std::string>& recorded_types);

// One line of the file, parsed.
struct KnownHostsLine {
  enum class Marker { none, revoked, cert_authority };
  Marker marker = Marker::none;
  std::string hosts;  // the host field as written
  HostKey key;
};

// The line's content, or nothing for a blank line, a comment or a malformed line.
std::optional<KnownHostsLine> parse_known_hosts_line(std::string_view line);

// The entries of one file, indexed by host name. Not thread-safe: lookups remember
// which hashed entries matched a name, so even they change the table.
class KnownHostsTable {
 public:
  enum class Verdict {
    unknown,  // no entry names the host
    known,    // an entry names the host with this key
    changed,  // entries name the host, none with this key
    revoked,  // a @revoked entry names the host with this key
  };

  // Adds each line of an OpenSSH-format file; other lines are skipped.
  void add_text(std::string_view text);
  // Adds one line; false when it was skipped.
  bool add_line(std::string_view line);
  // Records a key for a name as known_hosts_name() writes it.
  void add(const std::string& name, const HostKey& key);

  Verdict check(const std::string& name, const HostKey& key);
  // The distinct key types recorded for the name, in file order (revoked keys left out).
  std::vector<std::string> key_types(const std::string& name);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    KnownHostsLine::Marker marker;
    HostKey key;
  };
  struct Pattern {
    std::string text;  // lowercased, without "!"
    bool negated;
  };
  struct PatternLine {
    std::vector<Pattern> patterns;
    std::size_t entry;
  };
  struct HashedLine {
    std::string salt, digest;  // decoded
    std::size_t entry;
  };

  // Indexes into entries_ of every line naming the host.
  std::vector<std::size_t> entries_for(const std::string& name);

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;  // plain host names
  std::vector<PatternLine> pattern_lines_;                             // wildcards or negations
  std::vector<HashedLine> hashed_lines_;
  // Hashed lines are matched by computing each one's HMAC of the name: done once per
  // name, the matches kept here.
  std::unordered_map<std::string, std::vector<std::size_t>> hashed_matches_;
};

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

// The table of one file, shared by every connection of the process. The file is read
// on first use, and again after reload() or when a call names another file. Each call
// holds the lock only for the lookup and, on first contact, the append.
class KnownHostsFile {
 public:
  enum class Outcome { known, recorded, unknown, changed, revoked };

  // The key types recorded for the name; empty when none or the file cannot be read
  // (check() reports that).
  std::vector<std::string> key_types(const std::string& path, const std::string& name);

  // Checks the key; an unknown name is appended to the file and the table when
  // record_new is set (recorded), and left alone otherwise (unknown). Throws
  // KnownHostsReadError and KnownHostsWriteError.
  Outcome check(const std::string& path, const std::string& name, const HostKey& key, bool record_new);

  // The next call reads the file again.
  void reload();

 private:
  void load(const std::string& path);  // with mutex_ held
  void append(const std::string& path, const std::string& line);

  std::mutex mutex_;
  std::optional<std::string> loaded_;  // the path the table holds
  KnownHostsTable table_;
};

// The process's one table.
KnownHostsFile& process_known_hosts();

}  // namespace marrik
