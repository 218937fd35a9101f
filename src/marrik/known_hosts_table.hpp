// The known-hosts table: the entries of an OpenSSH-format known-hosts file in memory,
// indexed so that each SSH host key is checked without touching the disk, and the
// naming and key-exchange helpers the SSH layer needs for it. Reading and appending
// the file itself is KnownHostsFile's (known_hosts_file.hpp). A table belongs to one
// thread at a time; KnownHostsFile guards the one it holds with its lock.
//
// Lines read: "host[,host2...] keytype base64 [comment]", "[host]:port" for a port
// other than 22, hashed host fields "|1|salt|hmac" (HMAC-SHA1 of the host field text
// keyed with the salt), "*" and "?" wildcards, "!pattern" negations (a negated match
// excludes the line), "@revoked" lines (the key is refused for the hosts they name) and
// "@cert-authority" lines (ignored: certificates are not used). Blank lines, comments
// and malformed lines are skipped.
#pragma once

#include <cstddef>
#include <optional>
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
  // The lines that name the host, as they were written (markers included), in file
  // order, each with its end of line: a table of their own checks the host as this one.
  std::string lines_naming(const std::string& name);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    KnownHostsLine::Marker marker;
    HostKey key;
    std::string line;  // as written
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

}  // namespace marrik
