// The text rules of the base library, a table each: the three ways of cutting text (at
// every separator, at line ends, into words), trimming, looking for a part or an ending,
// and the renderings of absent values and flags.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

struct CutCase {
  std::string text;
  Pieces pieces;
};

TEST(TextCutting, AtEverySeparatorEmptyPiecesKept) {
  const CutCase cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\n", {"a", ""}},
      {"\na", {"", "a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {"", ""}},
      {"a\r\nb", {"a\r", "b"}},  // only "\n" cuts: the "\r" stays with its line
  };
  for (const auto& c : cases) EXPECT_EQ(base::split(c.text, "\n"), c.pieces) << "text: " << c.text;
  // A separator of several characters is one separator; an empty one cuts nothing.
  EXPECT_EQ(base::split("a, b,, c", ", "), (Pieces{"a", "b,", "c"}));
  EXPECT_EQ(base::split("a,b", ""), (Pieces{"a,b"}));
}

TEST(TextCutting, AtLineEndsOfEveryKind) {
  const CutCase cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},  // a final line end gives no extra empty line
      {"a\r", {"a"}},
      {"a\r\n", {"a"}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"a\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},    // one line end
      {"a\n\rb", {"a", "", "b"}},  // two: "\n" then "\r"
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {" a \t\n", {" a \t"}},  // lines are not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(base::split_lines(c.text), c.pieces) << "text: " << c.text;
}

TEST(TextCutting, IntoWordsAtRunsOfWhiteSpace) {
  const CutCase cases[] = {
      {"", {}},
      {" \t\r\n\v\f", {}},
      {"a", {"a"}},
      {"  a  ", {"a"}},
      {"a b", {"a", "b"}},
      {"a \t b\r\nc", {"a", "b", "c"}},
      {"\ta\tb\t", {"a", "b"}},
      {"Gi0/1  up  1000", {"Gi0/1", "up", "1000"}},
  };
  for (const auto& c : cases) EXPECT_EQ(base::split_words(c.text), c.pieces) << "text: " << c.text;
}

TEST(TextTrimming, WhiteSpaceOffEitherEnd) {
  struct Case {
    std::string text, both, left, right;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {"a", "a", "a", "a"},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\ta\r\n", "a", "a\r\n", "\ta"},
      {"\v\fa\f\v", "a", "a\f\v", "\v\fa"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::strip(c.text), c.both) << "text: " << c.text;
    EXPECT_EQ(base::lstrip(c.text), c.left) << "text: " << c.text;
    EXPECT_EQ(base::rstrip(c.text), c.right) << "text: " << c.text;
    EXPECT_EQ(base::rstrip_view(c.text), c.right) << "text: " << c.text;
  }
}

TEST(TextSearch, PartsAndEndings) {
  struct Case {
    std::string text, part;
    bool contained, ends;
  };
  const Case cases[] = {
      {"", "", true, true},
      {"abc", "", true, true},
      {"", "a", false, false},
      {"abc", "abc", true, true},
      {"abc", "bc", true, true},
      {"abc", "ab", true, false},
      {"bc", "abc", false, false},
      {"abc", "C", false, false},  // case counts
      {"a\r\n", "\n", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::contains(c.text, c.part), c.contained) << c.text << " / " << c.part;
    EXPECT_EQ(base::ends_with(c.text, c.part), c.ends) << c.text << " / " << c.part;
  }
}

TEST(TextRendering, AbsentValuesAsNoneAndFlagsAsTrueOrFalse) {
  EXPECT_EQ(base::show(base::Text{}), "None");
  EXPECT_EQ(base::show(base::Text{""}), "");  // present but empty is not absent
  EXPECT_EQ(base::show(base::Text{"ap-1"}), "ap-1");
  EXPECT_EQ(base::show(true), "True");
  EXPECT_EQ(base::show(false), "False");
  EXPECT_EQ(base::show(std::optional<long>{}), "None");
  EXPECT_EQ(base::show(std::optional<long>{0}), "0");
  EXPECT_EQ(base::show(std::optional<long>{-42}), "-42");
  // Only a present, non-empty text counts as given.
  EXPECT_FALSE(base::given(base::Text{}));
  EXPECT_FALSE(base::given(base::Text{""}));
  EXPECT_TRUE(base::given(base::Text{" "}));
}

}  // namespace
