// PCRE2 wrapper; see regex.hpp.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/regex.hpp"

#include <pcre2.h>

namespace base {
namespace {

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  // A negative result means no complete message was available, so the bare number is reported
  // instead.
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buf), std::size_t(n));
}

// Match data for one call, freed on every path.
struct MatchData {
  // Sizing from the pattern gives one offset pair for each group plus one for the whole match, so
  // the result always fits.
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (!md) throw RegexError("out of memory for regular expression match data");
  }
  ~MatchData() { pcre2_match_data_free(md); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* md;
};

}  // namespace

// Defined here so that the header needs nothing from PCRE2.
struct Regex::Code {
  pcre2_code* code = nullptr;
  // Also runs when compilation failed and the constructor throws; pcre2_code_free accepts null.
  ~Code() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern) : pattern_(pattern), code_(std::make_unique<Code>()) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), 0, &err, &offset,
                              nullptr);
  if (!code_->code)
    throw RegexError("bad regular expression '" + pattern_ + "' at offset " + std::to_string(offset) + ": " +
                     pcre2_message(err));
  // JIT is an optimisation only: without it matching still works.
  pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
}

// The destructor and the moves are defaulted here, where Code is complete, because unique_ptr must
// be able to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::match(std::string_view text) const { return run(text, true); }
std::optional<RegexMatch> Regex::search(std::string_view text) const { return run(text, false); }

std::optional<RegexMatch> Regex::run(std::string_view text, bool anchored) const {
  // Fresh for each call: the compiled pattern is only read while matching, so threads can share
  // one Regex.
  MatchData data(code_->code);
  // Device text may hold bytes that are not UTF-8; the patterns work on bytes.
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                       anchored ? PCRE2_ANCHORED : 0, data.md, nullptr);
  // Finding nothing is an ordinary result. Other negative codes, such as a match limit being
  // reached, mean the question was not answered, so they throw.
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) throw RegexError("matching '" + pattern_ + "' failed: " + pcre2_message(rc));
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.md);
  // Counts the groups of the pattern, not those that matched. With (a)|(b) on "a" there are three
  // pairs, and group 2 is stored as absent instead of being left out.
  uint32_t pairs = pcre2_get_ovector_count(data.md);
  std::vector<std::optional<std::string>> groups;
  for (uint32_t i = 0; i < pairs; ++i) {
    // An unset group differs from one that matched empty text: the latter has equal offsets and is
    // stored as an empty string, so has() returns true for it.
    if (ov[2 * i] == PCRE2_UNSET)
      groups.emplace_back(std::nullopt);
    else
      groups.emplace_back(std::string(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i])));
  }
  return RegexMatch(std::move(groups));
}

}  // namespace base
