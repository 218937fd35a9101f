// The signing keys of the sites in the tests of distributed runs: every test process
// (a run, a worker) holds the same key for a site, and each writes the keys of the
// sites its settings name into a key file of its own, readable by its owner only.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include "base/text.hpp"
#include "support/test_support.hpp"

namespace e2e {

// The key of a site in the tests: 64 hexadecimal digits drawn from its name.
inline std::string test_site_key(const std::string& site) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  std::size_t h = std::hash<std::string>()(site);
  for (int i = 0; i < 64; ++i, h = h * 6364136223846793005ULL + 1442695040888963407ULL) key += digits[(h >> 33) % 16];
  return key;
}

// The same key as bytes, for a test that signs as a holder of the key would.
inline std::string test_site_key_bytes(const std::string& site) {
  const std::string hex = test_site_key(site);
  std::string key;
  for (std::size_t i = 0; i < hex.size(); i += 2) key += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return key;
}

// Settings that hand work out or serve as a worker ([Distribution] last, without a
// key_file) get one: "keys" in `dir`, with a key for "default" and for every site the
// settings name in a `site` or `sites` line. Other settings are returned unchanged.
inline std::string with_site_keys(const std::filesystem::path& dir, std::string settings) {
  if (settings.find("[Distribution]") == std::string::npos || settings.find("key_file") != std::string::npos)
    return settings;
  std::set<std::string> sites{"default"};
  const std::regex line(R"(^\s*sites?\s*=\s*(.*)$)");
  for (const std::string& l : base::split_lines(settings)) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    for (const std::string& site : base::split(m[1].str(), ",")) sites.insert(base::strip(site));
  }
  std::string text;
  for (const std::string& site : sites) text += site + " " + test_site_key(site) + "\n";
  const std::filesystem::path keys = dir / "keys";
  testsupport::write_file(keys, text);
  ::chmod(keys.c_str(), 0600);
  if (!settings.ends_with("\n")) settings += "\n";
  return settings + "key_file = " + keys.string() + "\n";
}

}  // namespace e2e
