// Perl-compatible regular expressions (PCRE2, JIT-compiled where available) for the
// device-output parsers. Two operations: a match anchored at the start of the text
// (not at its end) and a search anywhere. Patterns are compiled once and may be
// shared by threads; each call uses its own match data.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The groups of one match: group 0 is the whole match; a group that took no part
// in the match is absent.
class RegexMatch {
 public:
  RegexMatch() = default;
  explicit RegexMatch(std::vector<std::optional<std::string>> groups) : groups_(std::move(groups)) {}
  std::size_t size() const { return groups_.size(); }
  // The text of group n, or empty text when it did not take part.
  std::string operator[](std::size_t n) const { return n < groups_.size() && groups_[n] ? *groups_[n] : ""; }
  bool has(std::size_t n) const { return n < groups_.size() && groups_[n].has_value(); }

 private:
  std::vector<std::optional<std::string>> groups_;
};

class Regex {
 public:
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Matches at the beginning of text (anchored there, not at the end).
  std::optional<RegexMatch> match(std::string_view text) const;
  // Finds the first match anywhere in text.
  std::optional<RegexMatch> search(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::optional<RegexMatch> run(std::string_view text, bool anchored) const;
  struct Code;
  std::string pattern_;
  std::unique_ptr<Code> code_;
};

}  // namespace base
