// The "label....... value" lines of first-generation controller outputs: the label
// is filled with full stops up to a fixed column and ". " comes before the value,
// which is how clients find where the value starts.
#pragma once

#include <string>
#include <string_view>

namespace devsim {

inline std::string dotted_line(std::string_view label, std::string_view value) {
  constexpr std::size_t column = 48;
  std::string out(label);
  out.append(label.size() < column ? column - label.size() : 1, '.');
  out += ' ';
  out += value;
  out += '\n';
  return out;
}

}  // namespace devsim
