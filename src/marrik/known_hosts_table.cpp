// The known-hosts table; see known_hosts_table.hpp.
#include "marrik/known_hosts_table.hpp"

#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/text.hpp"

namespace marrik {
namespace {

// What the SSH layer offers when nothing is recorded for a host, certificates left out.
constexpr std::string_view kDefaultHostKeyAlgorithms =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,sk-ssh-ed25519@openssh.com,"
    "sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256";

// Gives -1 for "=" as for other characters outside the alphabet, so base64_decode refuses padding
// anywhere but at the end.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64 (with its "=" padding); nothing when the text is not that.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // At least four characters are present here, so looking at the last two cannot run off the
  // front.
  std::size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  // Each character adds six bits, and a byte is taken from the top once eight are held. "QUI="
  // gives 16, 20, 8: after two characters 12 bits are held and 1044 >> 4 is 65, "A"; after the
  // third, the low byte of 66824 >> 2 is 66, "B". The two bits left over are dropped.
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    int v = base64_value(text[i]);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | std::uint32_t(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(char((bits >> held) & 0xff));
    }
  }
  return out;
}

// A key blob is a run of SSH strings (a 32-bit length, then the bytes), the first of
// them the key type: a blob that names another type or is cut short is not a key of
// this line.
bool blob_fits(std::string_view blob, std::string_view type) {
  bool first = true;
  while (!blob.empty()) {
    if (blob.size() < 4) return false;
    std::uint32_t n = 0;
    // The length is big-endian: bytes 0, 0, 0, 11 give 11, the length of "ssh-ed25519". The cast
    // keeps bytes above 127 from being sign-extended.
    for (int i = 0; i < 4; ++i) n = (n << 8) | std::uint8_t(blob[std::size_t(i)]);
    blob.remove_prefix(4);
    // Must come before the cuts below, since remove_prefix past the end is undefined.
    if (n > blob.size()) return false;
    if (first && blob.substr(0, n) != type) return false;
    first = false;
    blob.remove_prefix(n);
  }
  // An empty blob never enters the loop and is refused here, as it names no type.
  return !first;
}

// "*" matches any run of characters, "?" any one; both sides already lowercased.
bool glob_match(std::string_view text, std::string_view pattern) {
  // Matches without recursion by remembering only the latest "*" and where its run may end. For
  // "ap12" against "a*2", the star first takes nothing, then "p", then "p1", after which "2"
  // matches and both sides are used up.
  std::size_t t = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // A mismatch after a star goes back to just behind it and lets the star take one more
      // character.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

constexpr std::string_view kHashMagic = "|1|";

// HMAC-SHA1 through one MAC context per thread, keyed afresh for each salt: the one-shot
// call looks the algorithm up on every use, which dominates when a new name is tried
// against thousands of hashed lines.
class Sha1Mac {
 public:
  // The member initializers have already fetched mac_ and filled digest_. When the fetch fails,
  // ctx_ stays null and each call returns an empty digest.
  Sha1Mac() {
    if (mac_) ctx_ = EVP_MAC_CTX_new(mac_);
    params_[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_, 0);
    params_[1] = OSSL_PARAM_construct_end();
  }
  // Both free functions accept null, so a half-built object is destroyed the same way.
  ~Sha1Mac() {
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
  }
  // params_ points into this object's own digest_, and the two handles have one owner, so a copy
  // would dangle and free twice.
  Sha1Mac(const Sha1Mac&) = delete;
  Sha1Mac& operator=(const Sha1Mac&) = delete;

  // Empty when the library cannot compute it; such a digest matches no line.
  std::string operator()(std::string_view key, std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    std::size_t length = 0;
    // Initializing with a key restarts the context, so nothing of the previous salt or text
    // carries over.
    if (!ctx_ || !EVP_MAC_init(ctx_, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params_) ||
        !EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(text.data()), text.size()) ||
        !EVP_MAC_final(ctx_, out.data(), &length, out.size()))
      return {};
    return std::string(reinterpret_cast<const char*>(out.data()), length);
  }

 private:
  EVP_MAC* mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx_ = nullptr;
  char digest_[5] = "SHA1";
  OSSL_PARAM params_[2];
};

std::string hmac_sha1(std::string_view key, std::string_view text) {
  // Each call changes the context, so threads cannot share one; a thread builds its own on its
  // first hash.
  thread_local Sha1Mac mac;
  return mac(key, text);
}

}  // namespace

// Host "WLC1" with port 2222 gives "[wlc1]:2222". Hashed lines are matched by an HMAC over exactly
// this text, so a change of form would stop them matching.
std::string known_hosts_name(std::string_view host, int port) {
  std::string name = base::to_lower(host);
  if (port == 22) return name;
  return "[" + name + "]:" + std::to_string(port);
}

// Recorded types go first because a check compares the whole key: a server that presented a key of
// another type would be reported as changed.
std::string preferred_host_key_algorithms(const std::vector<std::string>& recorded_types) {
  std::vector<std::string> order;
  auto add = [&](std::string_view algorithm) {
    if (!algorithm.empty() && std::find(order.begin(), order.end(), algorithm) == order.end())
      order.emplace_back(algorithm);
  };
  for (const auto& type : recorded_types) {
    // One RSA key serves three signature algorithms, so its type expands to all three; add() then
    // drops the two that the default list repeats.
    if (type == "ssh-rsa") {
      add("rsa-sha2-512");
      add("rsa-sha2-256");
      add("ssh-rsa");
    } else {
      add(type);
    }
  }
  for (auto algorithm : base::split(kDefaultHostKeyAlgorithms, ",")) add(algorithm);
  std::string out;
  for (const auto& a : order) out += (out.empty() ? "" : ",") + a;
  return out;
}

std::optional<KnownHostsLine> parse_known_hosts_line(std::string_view line) {
  const auto fields = base::split_words(line);
  if (fields.empty() || fields[0].front() == '#') return std::nullopt;
  KnownHostsLine out;
  std::size_t i = 0;
  if (fields[0].front() == '@') {
    if (fields[0] == "@revoked") {
      out.marker = KnownHostsLine::Marker::revoked;
    } else if (fields[0] == "@cert-authority") {
      out.marker = KnownHostsLine::Marker::cert_authority;
    } else {
      // With an unfamiliar marker the whole line is skipped, so the marker is not taken for a host
      // name.
      return std::nullopt;
    }
    i = 1;
  }
  // Three fields are needed, or four with a marker; anything after them is a comment and is
  // ignored.
  if (fields.size() < i + 3) return std::nullopt;
  out.hosts = fields[i];
  out.key.type = fields[i + 1];
  out.key.base64 = fields[i + 2];
  // The decoded blob serves only to validate the line; keys are stored and compared as base64
  // text.
  auto blob = base64_decode(out.key.base64);
  if (!blob || !blob_fits(*blob, out.key.type)) return std::nullopt;
  return out;
}

bool KnownHostsTable::add_line(std::string_view text) {
  auto line = parse_known_hosts_line(text);
  if (!line) return false;
  // This is the index the entry will get at the end. Each failure return comes before an index is
  // updated, so no list can point to an entry that was not added.
  const std::size_t entry = entries_.size();
  if (line->hosts.starts_with(kHashMagic)) {
    auto parts = base::split(std::string_view(line->hosts).substr(kHashMagic.size()), "|");
    if (parts.size() != 2) return false;
    auto salt = base64_decode(parts[0]);
    auto digest = base64_decode(parts[1]);
    // An HMAC-SHA1 digest has 20 bytes, so another length could not match.
    if (!salt || !digest || digest->size() != 20) return false;
    hashed_lines_.push_back({std::move(*salt), std::move(*digest), entry});
    hashed_matches_.clear();  // earlier lookups did not see this line
  } else {
    std::vector<Pattern> patterns;
    // One wildcard or negation moves the whole line to pattern_lines_, because a negation bears on
    // the line's other names too.
    bool plain = true;
    for (auto part : base::split(line->hosts, ",")) {
      Pattern p{base::to_lower(part), false};
      if (p.text.starts_with('!')) {
        p.negated = true;
        p.text.erase(0, 1);
      }
      if (p.text.empty()) return false;
      if (p.negated || p.text.find_first_of("*?") != std::string::npos) plain = false;
      patterns.push_back(std::move(p));
    }
    if (plain) {
      for (const auto& p : patterns) {
        auto& list = by_name_[p.text];
        // A line such as "a,a" is listed once; entry is the newest index, so a repeat can only be
        // at the back.
        if (list.empty() || list.back() != entry) list.push_back(entry);
      }
    } else {
      pattern_lines_.push_back({std::move(patterns), entry});
    }
  }
  entries_.push_back({line->marker, std::move(line->key), std::string(base::strip(text))});
  return true;
}

void KnownHostsTable::add_text(std::string_view text) {
  for (auto line : base::split(text, "\n")) {
    // Files with CRLF line ends would otherwise keep the "\r" on each line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    add_line(line);
  }
}

// Does not look for an existing entry; KnownHostsFile::check() calls it only after an unknown
// verdict. The cached hash matches stay valid, since no hashed line is added.
void KnownHostsTable::add(const std::string& name, const HostKey& key) {
  by_name_[base::to_lower(name)].push_back(entries_.size());
  entries_.push_back({KnownHostsLine::Marker::none, key, name + " " + key.type + " " + key.base64});
}

// Joins the plain, hashed and pattern matches in that order, which need not be file order; callers
// that need file order sort the indexes.
std::vector<std::size_t> KnownHostsTable::entries_for(const std::string& raw_name) {
  const std::string name = base::to_lower(raw_name);
  std::vector<std::size_t> out;
  if (auto it = by_name_.find(name); it != by_name_.end()) out = it->second;
  if (!hashed_lines_.empty()) {
    auto it = hashed_matches_.find(name);
    // An empty result is cached as well, so a name that matches no hashed line still pays for the
    // HMACs only once.
    if (it == hashed_matches_.end()) {
      std::vector<std::size_t> matches;
      for (const auto& h : hashed_lines_)
        if (hmac_sha1(h.salt, name) == h.digest) matches.push_back(h.entry);
      it = hashed_matches_.emplace(name, std::move(matches)).first;
    }
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  for (const auto& line : pattern_lines_) {
    // A matching negation wins wherever it stands: "*.lab,!old.lab" covers "new.lab" but not
    // "old.lab".
    bool positive = false, excluded = false;
    for (const auto& p : line.patterns) {
      if (!glob_match(name, p.text)) continue;
      if (p.negated) {
        excluded = true;
        break;
      }
      positive = true;
    }
    if (positive && !excluded) out.push_back(line.entry);
  }
  return out;
}

// Goes on after a match, because a later revoked entry with the same key must still win. A revoked
// entry with a different key does not count as naming the host, so a host with only such entries
// is unknown, not changed.
KnownHostsTable::Verdict KnownHostsTable::check(const std::string& name, const HostKey& key) {
  bool named = false, matched = false;
  for (std::size_t i : entries_for(name)) {
    const Entry& e = entries_[i];
    switch (e.marker) {
      case KnownHostsLine::Marker::revoked:
        if (e.key == key) return Verdict::revoked;
        break;
      case KnownHostsLine::Marker::cert_authority:
        break;
      case KnownHostsLine::Marker::none:
        named = true;
        if (e.key == key) matched = true;
        break;
    }
  }
  if (matched) return Verdict::known;
  return named ? Verdict::changed : Verdict::unknown;
}

std::vector<std::string> KnownHostsTable::key_types(const std::string& name) {
  std::vector<std::size_t> found = entries_for(name);
  std::sort(found.begin(), found.end());  // file order
  std::vector<std::string> types;
  for (std::size_t i : found) {
    const Entry& e = entries_[i];
    if (e.marker == KnownHostsLine::Marker::none && std::find(types.begin(), types.end(), e.key.type) == types.end())
      types.push_back(e.key.type);
  }
  return types;
}

// Unlike key_types(), includes revoked and certificate-authority lines; the text is empty when no
// line names the host.
std::string KnownHostsTable::lines_naming(const std::string& name) {
  std::vector<std::size_t> found = entries_for(name);
  std::sort(found.begin(), found.end());  // file order
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::string text;
  for (std::size_t i : found) text += entries_[i].line + "\n";
  return text;
}

}  // namespace marrik
