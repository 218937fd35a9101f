// CSV reading; see csv_reader.hpp.
#include "kelvarro/csv_reader.hpp"

namespace kelvarro {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {
    if (s_.starts_with("\xef\xbb\xbf")) s_.remove_prefix(3);
  }

  std::vector<CsvRecord> all() {
    std::vector<CsvRecord> out;
    while (i_ < s_.size()) {
      CsvRecord r = record();
      const bool empty = r.fields.size() == 1 && r.fields[0].find_first_not_of(" \t") == std::string::npos;
      if (!empty || r.error) out.push_back(std::move(r));
    }
    return out;
  }

 private:
  bool at_line_end() const { return s_[i_] == '\n' || s_[i_] == '\r'; }

  // Steps over one line end ("\r\n" counts once).
  void line_end() {
    if (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') ++i_;
    ++i_;
    ++line_;
  }

  CsvRecord record() {
    CsvRecord r{.line = line_, .fields = {}, .error = std::nullopt};
    while (true) {
      r.fields.push_back(field(r));
      if (r.error) return r;
      if (i_ >= s_.size()) return r;
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      line_end();
      return r;
    }
  }

  // One field; leaves i_ on the "," or line end after it, or at the end of the text.
  std::string field(CsvRecord& r) {
    std::size_t j = i_;
    while (j < s_.size() && blank(s_[j])) ++j;
    if (j >= s_.size() || s_[j] != '"') {
      // Unquoted: everything up to the next "," or line end, quotes included as written.
      const std::size_t start = i_;
      while (i_ < s_.size() && s_[i_] != ',' && !at_line_end()) ++i_;
      return std::string(s_.substr(start, i_ - start));
    }
    i_ = j + 1;
    std::string out;
    while (true) {
      if (i_ >= s_.size()) {
        r.error = "unterminated quote";
        return out;
      }
      const char c = s_[i_];
      if (c == '"') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
          out += '"';
          i_ += 2;
          continue;
        }
        ++i_;
        break;
      }
      if (c == '\r' || c == '\n') {
        out += c == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n' ? "\r\n" : std::string(1, c);
        line_end();
        continue;
      }
      out += c;
      ++i_;
    }
    while (i_ < s_.size() && blank(s_[i_])) ++i_;
    if (i_ < s_.size() && s_[i_] != ',' && !at_line_end()) {
      r.error = "text after a closing quote";
      // The rest of the line belongs to this record.
      while (i_ < s_.size() && !at_line_end()) ++i_;
      if (i_ < s_.size()) line_end();
    }
    return out;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

std::vector<CsvRecord> read_csv(std::string_view text) { return Reader(text).all(); }

}  // namespace kelvarro
