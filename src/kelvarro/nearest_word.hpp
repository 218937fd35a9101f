// Finding the word a user probably meant: the known word closest to a mistyped one,
// for the "did you mean" hints of the settings warnings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarro {

// Edits that turn a into b: inserting, deleting or replacing one character, or
// swapping two neighbours (the commonest slip of the fingers), each counting 1; no
// part of the text is edited twice.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate closest to word, when it is close enough to be a likely slip: at
// most 2 edits and at most a third of the word's length (always 1 edit allowed), so
// short words are not matched to unrelated short words. Letter case is ignored; the
// first of equally close candidates wins; a candidate equal to word is no hint.
std::optional<std::string> nearest_word(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace kelvarro
