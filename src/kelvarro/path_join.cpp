// Path joining; see path_join.hpp.
#include "kelvarro/path_join.hpp"

namespace kelvarro {

std::string path_join(std::initializer_list<std::string_view> parts) {
  std::string out;
  // A flag rather than out.empty(), since the first piece may itself be empty.
  bool first = true;
  for (auto p : parts) {
    if (first) {
      out = std::string(p);
      first = false;
    } else if (!p.empty() && p.front() == '/') {
      out = std::string(p);
    } else if (out.empty() || out.back() == '/') {
      out += p;
    } else {
      // An empty piece also lands here, so {"a", ""} gives "a/".
      out += '/';
      out += p;
    }
  }
  return out;
}

std::string dir_name(std::string_view path) {
  auto pos = path.rfind('/');
  if (pos == std::string_view::npos) return "";
  std::string head(path.substr(0, pos + 1));
  // A head of slashes alone is the root and stays whole: "//x" gives "//", while "a//b" gives "a".
  if (head.find_first_not_of('/') != std::string::npos) {
    while (!head.empty() && head.back() == '/') head.pop_back();
  }
  return head;
}

}  // namespace kelvarro
