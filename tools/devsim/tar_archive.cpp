// The ustar layout; see tar_archive.hpp.
#include "tools/devsim/tar_archive.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace devsim {
namespace {

constexpr std::size_t block = 512;
// 2025-03-03 10:12:01 UTC, the time the AP's listings show for its files.
constexpr long long stamp = 1740996721;

// An octal number in a field of `width` bytes: digits padded with zeros, then NUL.
void octal(char* field, std::size_t width, unsigned long long value) {
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), value);
}

std::string header(const TarMember& m) {
  if (m.name.size() > 100) throw std::length_error("tar member name longer than 100 bytes: " + m.name);
  char h[block] = {};
  std::memcpy(h, m.name.data(), m.name.size());
  octal(h + 100, 8, 0644);                  // mode
  octal(h + 108, 8, 0);                     // uid
  octal(h + 116, 8, 0);                     // gid
  octal(h + 124, 12, m.content.size());     // size
  octal(h + 136, 12, static_cast<unsigned long long>(stamp));
  h[156] = '0';                             // a regular file
  std::memcpy(h + 257, "ustar", 6);         // magic with its NUL
  std::memcpy(h + 263, "00", 2);            // version
  std::memcpy(h + 265, "root", 4);          // owner and group names
  std::memcpy(h + 297, "root", 4);
  // The checksum counts its own field as eight blanks.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : std::string_view(h, block)) sum += c;
  std::snprintf(h + 148, 7, "%06o", sum);
  h[154] = '\0';
  h[155] = ' ';
  return std::string(h, block);
}

}  // namespace

std::string tar_archive(const std::vector<TarMember>& members) {
  std::string out;
  for (const TarMember& m : members) {
    out += header(m);
    out += m.content;
    out.append((block - m.content.size() % block) % block, '\0');
  }
  out.append(2 * block, '\0');
  return out;
}

}  // namespace devsim
