// The flash check's parsers; see fs_check_output.hpp.
#include "kelvarro/fs_check_output.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/regex.hpp"
#include "base/text.hpp"

namespace kelvarro {

namespace {

// Turns the text of two AP replies into plain records and keeps no state between calls. For the
// file system table, each line is cut into words, filtered by shape and name, and then has its
// numbers read strictly, so one bad size ends the parse with an exception. For the flash check
// reply, a set of patterns is tried on each line and the findings add up in one result. Numbers
// there are read leniently: one that does not fit is skipped.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// A size or free-space word of "show file systems".
long long space_word(const std::string& word) {
  if (word == "-") return 0;
  // The digits are checked after one sign is taken off, so "+-5" is refused here; from_chars alone
  // would accept the "-5" left once the "+" is skipped.
  const bool sign = !word.empty() && (word[0] == '+' || word[0] == '-');
  if (!all_digits(std::string_view(word).substr(sign ? 1 : 0)))
    throw std::invalid_argument("file system size is not a whole number: '" + word + "'");
  // from_chars takes "-" but not "+".
  const char* first = word.data() + (word[0] == '+' ? 1 : 0);
  long long n = 0;
  const auto [end, ec] = std::from_chars(first, word.data() + word.size(), n);
  // The word is known to be digits by now, so what fails here is size: 9223372036854775808 is one
  // too many for long long.
  if (ec != std::errc() || end != word.data() + word.size())
    throw std::invalid_argument("file system size out of range: '" + word + "'");
  return n;
}

long long percent_free(long long free, long long size) {
  if (size == 0) return 0;
  // Divided first, then times 100, in doubles: 29 of 100 gives 28.
  const double pc = std::trunc(double(free) / double(size) * 100.0);
  constexpr double limit = 9.2e18;  // inside the range of long long
  // Converting a double outside the range of long long is undefined behaviour, so huge ratios are
  // clamped before the cast. A size of 1 with 9e18 free would give 9e20 and ends at the maximum.
  return pc >= limit    ? std::numeric_limits<long long>::max()
         : pc <= -limit ? std::numeric_limits<long long>::min()
                        : static_cast<long long>(pc);
}

// A group of "(\d+)": only ASCII digits reach here.
void take_number(std::optional<long long>& key, const std::string& digits) {
  // Parsed into a local first, so a number that overflows leaves the key as it was, absent or
  // holding an earlier value.
  long long n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec == std::errc() && end == digits.data() + digits.size()) key = n;
}

bool is_listed_kind(const std::string& name) {
  return name == "flash:" || name == "ram:" || name == "zflash:" || name == "nvram:";
}

}  // namespace

FileSystems parse_ap_show_file_systems(std::string_view reply) {
  FileSystems out;
  for (const std::string& line : base::split_lines(reply)) {
    // Stars go before the split, since a lone "*" would count as a sixth word: "* 1000 250 flash
    // rw flash:" becomes five words and gives size 1000, free 250, 25 percent.
    const std::vector<std::string> words = base::split_words(base::replace_all(line, "*", ""));
    // This test must come before space_word, which would throw on the words of a heading line.
    if (words.size() != 5 || !is_listed_kind(words[4])) continue;
    FileSystemSpace fs;
    fs.size_bytes = space_word(words[0]);
    fs.free_bytes = space_word(words[1]);
    fs.free_pc = percent_free(fs.free_bytes, fs.size_bytes);
    out[base::replace_all(words[4], ":", "")] = fs;
  }
  return out;
}

FsckFlashOutput parse_ap_fsck_flash(std::string_view reply) {
  // Compiled once; the patterns are shared by every AP worker.
  static const base::Regex err_sector_checksum(R"(sector\s(\d+),\sblock\s(\d+))");
  static const base::Regex err_inconsistent_sector_list(
      R"(inconsistent sector list, fileid (\d+), parent_fileid (\d+))");
  static const base::Regex err_abort(R"(%Error fscking flash: \((.*)\))");
  // Does not match the orphan line, where "orphaned" stands between the number and "files".
  static const base::Regex info_files_dirs(R"((\d+) files, (\d+) directories)");
  static const base::Regex info_orph_files_dirs(R"((\d+) orphaned files, (\d+) orphaned directories)");
  static const base::Regex info_total_bytes(R"(Total bytes: (\d+))");
  static const base::Regex info_bytes_used(R"(Bytes used: (\d+))");
  static const base::Regex info_bytes_avail(R"(Bytes available: (\d+))");
  static const base::Regex fsck_time(R"(flashfs fsck took (\d+) seconds)");

  FsckFlashOutput out;
  for (const std::string& line : base::split_lines(reply)) {
    if (auto m = err_sector_checksum.search(line)) {
      out.checksum_errors.push_back({(*m)[1], (*m)[2]});
      out.fsck_error = true;
    }
    if (auto m = err_inconsistent_sector_list.search(line)) {
      out.inconsistent_sector_list.push_back({(*m)[1], (*m)[2]});
      out.fsck_error = true;
    }
    // The greedy group runs to the last ")" on the line, so a reason may hold brackets itself.
    if (auto m = err_abort.search(line)) {
      out.fsck_err_abort = (*m)[1];
      out.fsck_error = true;
      if (out.fsck_err_abort->find("busy") != std::string::npos) out.fsck_busy = true;
    }
    if (auto m = info_files_dirs.search(line)) {
      take_number(out.files, (*m)[1]);
      take_number(out.dirs, (*m)[2]);
    }
    if (auto m = info_orph_files_dirs.search(line)) {
      take_number(out.orph_files, (*m)[1]);
      take_number(out.orph_dirs, (*m)[2]);
    }
    if (auto m = info_total_bytes.search(line)) take_number(out.bytes_total, (*m)[1]);
    if (auto m = info_bytes_used.search(line)) take_number(out.bytes_used, (*m)[1]);
    if (auto m = info_bytes_avail.search(line)) take_number(out.bytes_avail, (*m)[1]);
    if (auto m = fsck_time.search(line)) take_number(out.fsck_time, (*m)[1]);
  }
  return out;
}

}  // namespace kelvarro
