// The sites' signing keys; see site_keys.hpp.
#include "kelvarro/site_keys.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/fd_io.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "kelvarro/settings.hpp"
#include "kelvarro/startup_error.hpp"

namespace kelvarro {
namespace {

// Loads the signing keys of sites from a text file, signs and checks messages with them, and makes
// new keys. Keys are hexadecimal in the file but raw bytes in memory, while signatures stay
// hexadecimal text throughout. Reading checks the opened file before its content, then appends
// each key in file order, and that order decides which key signs. Signing and verifying share one
// HMAC helper, so both sides produce the same text form.
constexpr std::size_t kKeyBytes = 32;

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xf];
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key's bytes; empty for text that is not 64 hexadecimal digits.
std::string key_of(std::string_view hex) {
  // An empty result can mean failure because a valid key has 32 bytes. The exact length also keeps
  // the hex[i + 1] below in range.
  if (hex.size() != 2 * kKeyBytes) return {};
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167, which to_hex turns back into
    // "a7".
    out += char(hi * 16 + lo);
  }
  return out;
}

std::string mode_text(mode_t mode) {
  // The mask leaves at most four octal digits, so the text and its terminator fit; mode 0640
  // prints as "0640".
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", unsigned(mode & 07777));
  return buf;
}

}  // namespace

std::string hmac_sha256_hex(std::string_view key, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
            bytes.size(), out.data(), &length))
    throw std::runtime_error("HMAC-SHA-256 failed");
  return to_hex(out.data(), length);
}

SiteKeys SiteKeys::read(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // Saved first, since building the message may change errno.
    const int why = errno;
    throw StartupError("cannot read '" + path + "': " + std::strerror(why) +
                       (why == ENOENT ? " (make it readable by its owner only, then add a line per site with "
                                        "kelvarro --make-site-key SITE >> " + path + ")"
                                      : ""));
  }
  struct stat st {};
  // Asked of the open descriptor, not the path, so the checks concern the same file that is read
  // below even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw StartupError("'" + path + "' is not a file");
  if (st.st_mode & (S_IRGRP | S_IROTH))
    throw StartupError("'" + path + "' can be read by group or others (mode " +
                       mode_text(st.st_mode) + "): whoever reads it can sign jobs for its sites; make it " +
                       "readable by its owner only (chmod 600)");
  std::string text;
  if (const int error = base::read_all(fd.get(), text); error != 0)
    throw StartupError("cannot read '" + path + "': " + std::strerror(error));
  SiteKeys keys;
  int line_number = 0;
  for (const std::string& raw : base::split_lines(text)) {
    // Counted before blank lines and comments are skipped, so errors give the line's real place in
    // the file.
    ++line_number;
    const std::string line = base::strip(raw);
    if (line.empty() || line.starts_with("#")) continue;
    const std::vector<std::string> words = base::split_words(line);
    // The line is not quoted back: it may hold a key.
    const std::string where = path + ", line " + std::to_string(line_number) + ": ";
    if (words.size() != 2 || !valid_site_name(words[0]))
      throw StartupError(where + "not a site name and a key (\"SITE KEY\", as kelvarro --make-site-key prints)");
    std::string key = key_of(words[1]);
    if (key.empty())
      throw StartupError(where + "the key of the site " + words[0] + " is not 64 hexadecimal digits (32 bytes)");
    // A repeated site is no error: its later keys still verify, but the first line's key signs.
    keys.add(words[0], std::move(key));
  }
  return keys;
}

void SiteKeys::add(const std::string& site, std::string key) { keys_[site].push_back(std::move(key)); }

bool SiteKeys::has(const std::string& site) const { return keys_.count(site) > 0; }

std::string SiteKeys::sign(const std::string& site, std::string_view bytes) const {
  const auto it = keys_.find(site);
  if (it == keys_.end() || it->second.empty()) throw std::logic_error("no key for the site " + site);
  return hmac_sha256_hex(it->second.front(), bytes);
}

bool SiteKeys::verify(const std::string& site, std::string_view bytes, std::string_view signature) const {
  const auto it = keys_.find(site);
  if (it == keys_.end()) return false;
  for (const std::string& key : it->second) {
    const std::string want = hmac_sha256_hex(key, bytes);
    // The sizes must match first, because CRYPTO_memcmp reads want.size() bytes from both sides;
    // its time does not depend on where they differ. Upper-case digits in a signature do not
    // match.
    if (signature.size() == want.size() && CRYPTO_memcmp(want.data(), signature.data(), want.size()) == 0)
      return true;
  }
  return false;
}

std::string new_site_key() {
  std::array<unsigned char, kKeyBytes> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from got until the key is full.
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("cannot read the system's random source: ") + std::strerror(errno));
    }
    got += std::size_t(n);
  }
  return to_hex(bytes.data(), bytes.size());
}

}  // namespace kelvarro
