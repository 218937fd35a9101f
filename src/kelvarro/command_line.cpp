// Command-line parsing and the usage and help texts; see command_line.hpp.
//
// Parsing runs in two passes. The first sorts every argument into option, plain
// word or the "--" end marker, and rejects ambiguous abbreviations anywhere on the
// line before anything takes effect. The second walks the arguments in order,
// giving each option its value; -h and --version end the walk when met, and words
// that no option used are reported once the walk is done.
#include "kelvarro/command_line.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "base/text.hpp"

namespace kelvarro {
namespace {

// The texts are laid out for an 80-column terminal, keeping two columns spare.
constexpr std::size_t text_width = 78;
// Help texts start at this column at the latest; longer invocations get their own line.
constexpr std::size_t max_help_position = 24;
constexpr std::size_t option_indent = 2;
constexpr std::string_view usage_prefix = "usage: ";
constexpr std::string_view description = "Kelvarro";

enum class Kind { help, version, value, flag };

// Writes an option's effect into the record; flags ignore the text. A value it cannot
// take is refused with a UsageError.
using Store = void (*)(CommandLine&, std::string);

struct UsageError {
  std::string message;
};

// A whole number of seconds, 0 or more.
long seconds_value(std::string_view option, const std::string& text) {
  std::size_t used = 0;
  long n = -1;
  try {
    n = std::stol(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || n < 0)
    throw UsageError{"argument " + std::string(option) + ": invalid number of seconds: '" + text + "'"};
  return n;
}

struct Option {
  std::vector<std::string> spellings;  // short form first, as shown in the usage line
  Kind kind;
  std::string_view metavar;  // only for options that take a value
  std::string_view help;
  Store store = nullptr;
};

// The options in the order the help lists them.
const std::vector<Option>& option_table() {
  static const std::vector<Option> table = {
      {{"-h", "--help"}, Kind::help, "", "show this help message and exit"},
      {{"--version"}, Kind::version, "", "show program's version number and exit"},
      {{"-wd", "--working-dir"}, Kind::value, "WORKING_DIR", "Working directory",
       [](CommandLine& c, std::string v) { c.working_dir = std::move(v); }},
      {{"-c", "--config"}, Kind::value, "CONFIG", "Override default config file",
       [](CommandLine& c, std::string v) { c.config = std::move(v); }},
      {{"--feature-dfstrace"}, Kind::value, "FEATURE_DFSTRACE", "Override DFS/SBC trace status",
       [](CommandLine& c, std::string v) { c.feature_dfstrace = std::move(v); }},
      {{"--feature-event"}, Kind::value, "FEATURE_EVENT", "Override Event collection status",
       [](CommandLine& c, std::string v) { c.feature_event = std::move(v); }},
      {{"--feature-poller"}, Kind::value, "FEATURE_POLLER", "Override Poller status",
       [](CommandLine& c, std::string v) { c.feature_poller = std::move(v); }},
      {{"-d", "--debug"}, Kind::flag, "", "Enable debug output",
       [](CommandLine& c, std::string) { c.debug = true; }},
      {{"-v", "--verbose"}, Kind::flag, "", "Enable verbose output",
       [](CommandLine& c, std::string) { c.verbose = true; }},
      {{"--cli-logging"}, Kind::flag, "", "Enable logging output to CLI",
       [](CommandLine& c, std::string) { c.cli_logging = true; }},
      {{"--no-file-logging"}, Kind::flag, "", "Disable logging to file",
       [](CommandLine& c, std::string) { c.file_logging = false; }},
      {{"--logfile"}, Kind::value, "LOGFILE", "Enable logging output to file",
       [](CommandLine& c, std::string v) { c.logfile = std::move(v); }},
      {{"--generate-configs"}, Kind::flag, "", "Generate config files",
       [](CommandLine& c, std::string) { c.generate_configs = true; }},
      {{"--report"}, Kind::value, "FILE", "Write a JSON report of the run to FILE when it ends",
       [](CommandLine& c, std::string v) { c.report = std::move(v); }},
      {{"--no-progress"}, Kind::flag, "", "Show no progress line on a terminal",
       [](CommandLine& c, std::string) { c.progress = false; }},
      {{"--wait-lock"}, Kind::value, "SECONDS",
       "Wait up to SECONDS for another run of the working folder to end, instead of stopping",
       [](CommandLine& c, std::string v) { c.wait_lock = seconds_value("--wait-lock", v); }},
      {{"--check"}, Kind::flag, "",
       "Check the settings and the files a run reads, list the devices it would contact, and exit",
       [](CommandLine& c, std::string) { c.check = true; }},
      {{"--only"}, Kind::value, "PATTERN",
       "Work only on the controllers and APs whose names match the shell PATTERN (repeatable)",
       [](CommandLine& c, std::string v) {
         if (v.empty()) throw UsageError{"argument --only: empty pattern"};
         c.only.push_back(std::move(v));
       }},
      {{"-q", "--quiet"}, Kind::flag, "", "Print nothing but errors, on standard error (for cron)",
       [](CommandLine& c, std::string) { c.quiet = true; }},
      {{"--worker"}, Kind::flag, "",
       "Serve as a worker: do the device work of the sites in [Distribution] sites, taken from the broker, "
       "until stopped",
       [](CommandLine& c, std::string) { c.worker = true; }},
      {{"--make-site-key"}, Kind::value, "SITE",
       "Print a new signing key for the site SITE, as a line of the [Distribution] key_file, and exit",
       [](CommandLine& c, std::string v) { c.make_site_key = std::move(v); }},
  };
  return table;
}

struct Spelling {
  std::string_view text;
  const Option* option;
};

// Every option string in table order; the order of candidates in the
// "ambiguous option" message follows it.
const std::vector<Spelling>& all_spellings() {
  static const std::vector<Spelling> list = [] {
    std::vector<Spelling> out;
    for (const Option& o : option_table())
      for (const std::string& s : o.spellings) out.push_back({s, &o});
    return out;
  }();
  return list;
}

const Option* find_exact(std::string_view text) {
  for (const Spelling& s : all_spellings())
    if (s.text == text) return s.option;
  return nullptr;
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Greedy word wrap after collapsing white space. A word longer than a whole line is
// cut so that no line exceeds the width.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  for (std::string word : base::split_words(text)) {
    if (!line.empty() && line.size() + 1 + word.size() <= width) {
      line += ' ';
      line += word;
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    while (word.size() > width) {
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    line = std::move(word);
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string usage_part(const Option& o) {
  std::string part = "[" + o.spellings.front();
  if (o.kind == Kind::value) part += " " + std::string(o.metavar);
  return part + "]";
}

std::string invocation(const Option& o) {
  if (o.kind != Kind::value) return base::join(o.spellings, ", ");
  std::vector<std::string> forms;
  for (const std::string& s : o.spellings) forms.push_back(s + " " + std::string(o.metavar));
  return base::join(forms, ", ");
}

// Packs the usage parts into lines of at most text_width columns, never splitting a
// part. The first line starts at column first_column (after "usage: prog"), later
// ones at indent.
std::vector<std::string> pack_parts(const std::vector<std::string>& parts, std::size_t indent,
                                    std::size_t first_column) {
  std::vector<std::string> lines;
  std::vector<std::string> line;
  std::size_t used = first_column;  // columns taken on the current line
  for (const std::string& part : parts) {
    if (!line.empty() && used + 1 + part.size() > text_width) {
      lines.push_back(base::join(line, " "));
      line.clear();
      used = indent;
    }
    used += (line.empty() ? 0 : 1) + part.size();
    line.push_back(part);
  }
  if (!line.empty()) lines.push_back(base::join(line, " "));
  return lines;
}

// "usage: ..." ending in one line end. When the whole line does not fit, the parts
// continue on lines indented under the first part; a name too long to leave room
// beside it goes on a line of its own with the parts below.
std::string format_usage(const std::string& prog) {
  std::vector<std::string> parts;
  for (const Option& o : option_table()) parts.push_back(usage_part(o));

  const std::string whole = prog + " " + base::join(parts, " ");
  if (usage_prefix.size() + whole.size() <= text_width)
    return std::string(usage_prefix) + whole + "\n";

  std::vector<std::string> lines;
  std::size_t indent = 0;
  if (4 * (usage_prefix.size() + prog.size()) <= 3 * text_width) {
    indent = usage_prefix.size() + prog.size() + 1;
    std::vector<std::string> with_prog = parts;
    with_prog.insert(with_prog.begin(), prog);
    lines = pack_parts(with_prog, indent, usage_prefix.size());
  } else {
    indent = usage_prefix.size();
    lines = pack_parts(parts, indent, indent);
    lines.insert(lines.begin(), prog);
  }
  std::string out(usage_prefix);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n" + std::string(indent, ' ');
    out += lines[i];
  }
  return out + "\n";
}

std::string format_help(const std::string& prog) {
  std::string out = format_usage(prog) + "\n";
  for (const std::string& line : wrap(description, text_width)) out += line + "\n";
  out += "\noptions:\n";

  std::size_t longest = 0;
  for (const Option& o : option_table())
    longest = std::max(longest, invocation(o).size() + option_indent);
  const std::size_t help_position = std::min(longest + 2, max_help_position);
  const std::size_t help_width = std::max<std::size_t>(text_width - help_position, 11);
  const std::size_t beside_width = help_position - option_indent - 2;

  for (const Option& o : option_table()) {
    const std::string inv = invocation(o);
    const std::vector<std::string> help = wrap(o.help, help_width);
    out += std::string(option_indent, ' ');
    std::size_t first = 0;
    if (!help.empty() && inv.size() <= beside_width) {
      out += base::pad_right(inv, beside_width) + "  " + help.front() + "\n";
      first = 1;
    } else {
      out += inv + "\n";
    }
    for (std::size_t i = first; i < help.size(); ++i)
      out += std::string(help_position, ' ') + help[i] + "\n";
  }
  return out;
}

std::string format_version(const std::string& prog) {
  return base::join(wrap(prog + " " + std::string(program_version), text_width), "\n") + "\n";
}

// The argument as the error texts quote it: in single quotes, or double quotes when
// it holds a single quote and no double one; control characters escaped.
std::string quoted(std::string_view s) {
  const char q = s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos
                     ? '"'
                     : '\'';
  std::string out(1, q);
  for (unsigned char c : s) {
    if (c == '\\' || c == q) {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + q;
}

// "-5" and "-.5" are values, not options.
bool is_negative_number(std::string_view s) {
  if (s.size() < 2 || s[0] != '-') return false;
  s.remove_prefix(1);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto dot = s.find('.');
  if (dot == std::string_view::npos) return std::all_of(s.begin(), s.end(), digit);
  const auto whole = s.substr(0, dot), fraction = s.substr(dot + 1);
  return !fraction.empty() && std::all_of(whole.begin(), whole.end(), digit) &&
         std::all_of(fraction.begin(), fraction.end(), digit);
}

UsageError argument_error(const Option& o, std::string_view what) {
  return {"argument " + base::join(o.spellings, "/") + ": " + std::string(what)};
}

UsageError ignored_value(const Option& o, std::string_view value) {
  return argument_error(o, "ignored explicit argument " + quoted(value));
}

// An argument that looks like an option, resolved to the option it names.
struct Match {
  const Option* option = nullptr;         // null: looks like an option but names none
  std::string spelling = {};              // the option string it resolved to, e.g. "-c"
  std::optional<std::string> value = {};  // attached value: "--config=x", "-cx", "-c=x"
  bool after_equals = false;              // the attached value was introduced by "="
};

// Options an argument could name by prefix: "--conf" names --config; "-cFILE" names
// -c with FILE attached; "-w" names -wd.
std::vector<Match> prefix_matches(const std::string& arg) {
  const auto eq = arg.find('=');
  const std::string prefix = arg.substr(0, eq);
  std::optional<std::string> value;
  if (eq != std::string::npos) value = arg.substr(eq + 1);

  const bool long_form = arg[1] == '-';
  const std::string short_head = arg.substr(0, 2);
  std::vector<Match> out;
  for (const Spelling& s : all_spellings()) {
    if (!long_form && s.text == short_head)
      out.push_back({s.option, std::string(s.text), arg.substr(2), false});
    else if (s.text.starts_with(prefix))
      out.push_back({s.option, std::string(s.text), value, value.has_value()});
  }
  return out;
}

// Null for plain words (values and stray words), else the option matched.
std::optional<Match> classify(const std::string& arg) {
  if (arg.empty() || arg[0] != '-') return std::nullopt;
  if (const Option* o = find_exact(arg)) return Match{o, arg};
  if (arg.size() == 1) return std::nullopt;  // a lone "-" is a word
  if (const auto eq = arg.find('='); eq != std::string::npos) {
    const std::string head = arg.substr(0, eq);
    if (const Option* o = find_exact(head)) return Match{o, head, arg.substr(eq + 1), true};
  }
  std::vector<Match> candidates = prefix_matches(arg);
  if (candidates.size() > 1) {
    std::vector<std::string> names;
    for (const Match& m : candidates) names.push_back(m.spelling);
    throw UsageError{"ambiguous option: " + arg + " could match " + base::join(names, ", ")};
  }
  if (candidates.size() == 1) return candidates.front();
  if (is_negative_number(arg) || arg.find(' ') != std::string::npos) return std::nullopt;
  return Match{nullptr, arg};
}

class Parser {
 public:
  Parser(std::string prog, std::vector<std::string> args)
      : prog_(std::move(prog)), args_(std::move(args)) {}

  ParseResult run() {
    sort_arguments();
    std::size_t i = 0;
    while (i < args_.size()) {
      switch (sorts_[i]) {
        case Sort::end_marker:
          ++i;
          break;
        case Sort::word:
          extras_.push_back(args_[i]);
          ++i;
          break;
        case Sort::option:
          if (auto finished = consume_option(i)) return *finished;
          break;
      }
    }
    if (!extras_.empty())
      throw UsageError{"unrecognized arguments: " + base::join(extras_, " ")};
    ParseResult result;
    result.args = std::move(line_);
    return result;
  }

 private:
  enum class Sort { option, word, end_marker };

  // Everything after "--" is a word, whatever it looks like.
  void sort_arguments() {
    bool ended = false;
    for (const std::string& arg : args_) {
      std::optional<Match> m;
      Sort sort = Sort::word;
      if (!ended && arg == "--") {
        sort = Sort::end_marker;
        ended = true;
      } else if (!ended && (m = classify(arg))) {
        sort = Sort::option;
      }
      sorts_.push_back(sort);
      matches_.push_back(std::move(m));
    }
  }

  // Applies the option at args_[i] and moves i past it and its value. A cluster such
  // as "-dvcFILE" names several options; all are checked before any takes effect.
  std::optional<ParseResult> consume_option(std::size_t& i) {
    Match m = *matches_[i];
    if (!m.option) {
      extras_.push_back(args_[i]);
      ++i;
      return std::nullopt;
    }
    std::vector<std::pair<const Option*, std::string>> taken;
    std::size_t next = i + 1;
    for (;;) {
      const Option& o = *m.option;
      if (o.kind == Kind::value) {
        if (m.value) {
          taken.emplace_back(&o, *m.value);
        } else if (next < args_.size() && sorts_[next] == Sort::word) {
          taken.emplace_back(&o, args_[next++]);
        } else {
          throw argument_error(o, "expected one argument");
        }
        break;
      }
      if (!m.value) {
        taken.emplace_back(&o, std::string());
        break;
      }
      // A flag with text attached: only "-dv" style text naming further short
      // options is allowed; "--debug=1", "-d=1" and "-d-v" are refused.
      const std::string& rest = *m.value;
      const bool short_form = m.spelling[1] != '-';
      if (!short_form || rest.empty() || m.after_equals || rest[0] == '-') throw ignored_value(o, rest);
      const std::string next_spelling = std::string("-") + rest[0];
      const Option* following = find_exact(next_spelling);
      if (!following) throw ignored_value(o, rest);
      taken.emplace_back(&o, std::string());

      Match n{following, next_spelling};
      const std::string tail = rest.substr(1);
      if (!tail.empty()) {
        n.after_equals = tail[0] == '=';
        n.value = n.after_equals ? tail.substr(1) : tail;
      }
      m = std::move(n);
    }
    i = next;

    for (auto& [o, value] : taken) {
      if (o->kind == Kind::help) return finished(format_help(prog_));
      if (o->kind == Kind::version) return finished(format_version(prog_));
      o->store(line_, std::move(value));
    }
    return std::nullopt;
  }

  static ParseResult finished(std::string out) {
    ParseResult result;
    result.out = std::move(out);
    return result;
  }

  std::string prog_;
  std::vector<std::string> args_;
  std::vector<Sort> sorts_;
  std::vector<std::optional<Match>> matches_;
  std::vector<std::string> extras_;
  CommandLine line_;
};

}  // namespace

ParseResult parse_command_line(const std::vector<std::string>& argv) {
  const std::string prog = argv.empty() ? std::string() : base_name(argv.front());
  std::vector<std::string> args;
  if (!argv.empty()) args.assign(argv.begin() + 1, argv.end());
  try {
    return Parser(prog, std::move(args)).run();
  } catch (const UsageError& e) {
    ParseResult result;
    result.exit_status = 2;
    result.err = format_usage(prog) + prog + ": error: " + e.message + "\n";
    return result;
  }
}

}  // namespace kelvarro
