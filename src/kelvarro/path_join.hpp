// Joins path pieces the way the output paths of a run are named: a piece that starts
// with "/" starts the path anew, and a "/" is put between pieces unless the left one
// already ends in it. Nothing is normalised, so "." and "./data/" give "././data/".
// These texts name poll documents in export messages, so they must stay stable.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvarro {

std::string path_join(std::initializer_list<std::string_view> parts);

// Everything before the last "/", with trailing separators removed unless the result
// is only separators ("/x" gives "/", "a/b/" gives "a/b", "x" gives "").
std::string dir_name(std::string_view path);

}  // namespace kelvarro
