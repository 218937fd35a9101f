// Image file bytes and digests: the made-up content is a repeated unit, so the
// digest is fed from one block of repetitions instead of the whole file.
#include "tools/devsim/ap_image_files.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>

#include "tools/devsim/md5_digest.hpp"

namespace devsim {
namespace {

// What the bytes are made of: `unit` repeated and cut to `size`.
struct Pattern {
  std::string unit;
  long long size = 0;
};

Pattern pattern_of(const std::string& image_dir, const ApImageFile& file, Md5Fault fault) {
  if (fault == Md5Fault::Empty) return {};
  if (file.content) return {*file.content, static_cast<long long>(file.content->size())};
  return {image_dir + "/" + file.name + ":", std::max(0LL, file.size)};
}

// The position of the byte a "corrupt" file has changed, and its changed value.
long long damaged_at(const Pattern& p) { return p.size / 2; }
char damaged(char c) { return static_cast<char>(c ^ 0x01); }

std::string digest(const Pattern& p, bool corrupt) {
  Md5Digest md5;
  if (p.size == 0 || p.unit.empty()) return md5.hex();
  // A block of whole units; byte i of the file is block[i % unit size], and the block
  // continues the pattern from any offset inside its first unit.
  std::string block = p.unit;
  while (block.size() < 65536) block += p.unit;
  const std::string_view view(block);
  auto feed = [&](long long from, long long to) {
    while (from < to) {
      const auto offset = static_cast<std::size_t>(from % static_cast<long long>(p.unit.size()));
      const auto n = static_cast<std::size_t>(std::min<long long>(to - from, static_cast<long long>(block.size() - offset)));
      md5.update(view.substr(offset, n));
      from += static_cast<long long>(n);
    }
  };
  if (!corrupt) {
    feed(0, p.size);
  } else {
    const long long at = damaged_at(p);
    feed(0, at);
    const char c = damaged(p.unit[static_cast<std::size_t>(at % static_cast<long long>(p.unit.size()))]);
    md5.update(std::string_view(&c, 1));
    feed(at + 1, p.size);
  }
  return md5.hex();
}

}  // namespace

long long image_file_size(const ApImageFile& file, Md5Fault fault) {
  return fault == Md5Fault::Empty ? 0 : file.size;
}

std::string image_file_content(const std::string& image_dir, const ApImageFile& file, Md5Fault fault) {
  const Pattern p = pattern_of(image_dir, file, fault);
  std::string out;
  out.reserve(static_cast<std::size_t>(p.size));
  while (static_cast<long long>(out.size()) < p.size)
    out.append(p.unit, 0, static_cast<std::size_t>(p.size) - out.size());
  if (fault == Md5Fault::Corrupt && p.size > 0) {
    auto at = static_cast<std::size_t>(damaged_at(p));
    out[at] = damaged(out[at]);
  }
  return out;
}

std::string image_file_md5(const std::string& image_dir, const ApImageFile& file, Md5Fault fault) {
  const Pattern p = pattern_of(image_dir, file, fault);
  const bool corrupt = fault == Md5Fault::Corrupt;
  // Files given by content are small; only the made-up ones are remembered, by what
  // makes their bytes.
  if (file.content) return digest(p, corrupt);
  static std::mutex lock;
  static std::map<std::string, std::string> known;
  const std::string key = p.unit + "\n" + std::to_string(p.size) + (corrupt ? "\nc" : "");
  {
    std::lock_guard g(lock);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  std::string result = digest(p, corrupt);
  std::lock_guard g(lock);
  known.emplace(key, result);
  return result;
}

}  // namespace devsim
