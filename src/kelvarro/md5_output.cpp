// See md5_output.hpp.
#include "kelvarro/md5_output.hpp"

#include "base/regex.hpp"

namespace kelvarro {

std::optional<BootImage> parse_boot_image(std::string_view reply) {
  // The first group is greedy and ends at the last slash that has text after it, so "flash:/a/b/c"
  // gives "flash:/a/b/" and "c". An image directly under "flash:/" does not match, as a folder is
  // required.
  static const base::Regex boot(R"(BOOT path-list:\s+(flash:/\S+/)(\S+))");
  const auto m = boot.search(reply);
  if (!m) return std::nullopt;
  return BootImage{(*m)[1], (*m)[2]};
}

std::string companion_image(std::string_view image_file) { return base::replace_all(image_file, "mx", "xx"); }

std::vector<ListedFile> parse_image_listing(std::string_view reply) {
  const std::vector<std::string> lines = base::split_lines(reply);
  std::vector<ListedFile> files;
  // Written as i + 1 < size because size() - 1 would wrap round on an empty listing; replies of
  // two lines or fewer give no files.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::vector<std::string> words = base::split_words(lines[i]);
    files.push_back({words.empty() ? base::Text() : base::Text(words.back()), lines[i]});
  }
  return files;
}

Md5Reading parse_verify_md5(std::string_view reply) {
  static const base::Regex result(R"(verify /md5 \((flash:/\S+/\S+)\) = (\S+))");
  static const base::Regex error(R"(%Error computing MD5 hash (flash:/\S+/\S+) \((.*)\))");
  // A digest is looked for first, so an error line counts only in a reply without one.
  if (const auto m = result.search(reply)) return {.digest = (*m)[2], .printed_file = (*m)[1], .reason = {}};
  const auto e = error.search(reply);
  return {.digest = std::nullopt, .printed_file = {}, .reason = e ? (*e)[2] : "unknown reason"};
}

std::string md5_file_id(const base::Text& ap_family, std::string_view full_file_name) {
  return base::show(ap_family) + "_" + std::string(full_file_name);
}

}  // namespace kelvarro
