// The secret keys of the sites of a distributed run. Every job and every result is
// signed with the key of its site (HMAC-SHA-256 over the message's bytes), so that only
// a holder of a site's key, the coordinator and the site's workers, can write work that
// a worker of the site does or a result that a coordinator keeps; a broker user alone
// can do neither. A site may have several keys while one is being replaced: the first
// signs, any of them verifies.
//
// The key file holds one "site key" line per key (the key as 64 hexadecimal digits, 32
// bytes), with blank lines and "#" comments; `kelvarro --make-site-key SITE` prints such
// a line. It is refused when its group or others may read it: whoever reads it can
// make the site's workers log in anywhere with their passwords.
// Threading: a plain value, read by any thread once loaded.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarro {

class SiteKeys {
 public:
  // Reads the key file. Throws StartupError, naming the file (and the line, never its
  // text), for a file that cannot be read, that group or others may read, or a line
  // that is not a site name and a key.
  static SiteKeys read(const std::string& path);

  // Adds a key (32 bytes) of the site, after those it has.
  void add(const std::string& site, std::string key);
  bool has(const std::string& site) const;
  bool empty() const { return keys_.empty(); }

  // The signature of `bytes` with the site's first key, as 64 hexadecimal digits.
  // Throws std::logic_error for a site without a key (callers check `has` at start-up).
  std::string sign(const std::string& site, std::string_view bytes) const;
  // Whether `signature` is that of `bytes` with one of the site's keys; false for a
  // site without a key.
  bool verify(const std::string& site, std::string_view bytes, std::string_view signature) const;

 private:
  std::map<std::string, std::vector<std::string>> keys_;  // site -> keys, the signing one first
};

// A new key for a site: 32 bytes from the system's random source, as 64 hexadecimal
// digits. Throws std::runtime_error when the random source fails.
std::string new_site_key();

// HMAC-SHA-256 of `bytes` keyed with `key`, as 64 lower-case hexadecimal digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view bytes);

}  // namespace kelvarro
