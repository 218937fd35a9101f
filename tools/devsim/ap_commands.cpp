// Dispatch of an AP command line to its family's handler, and the output modifiers
// ("| i", "| redirect") that apply to all of them.
#include "tools/devsim/ap_commands.hpp"

#include <vector>

#include "base/text.hpp"
#include "tools/devsim/ap_command_table.hpp"
#include "tools/devsim/ap_upload.hpp"

namespace devsim {
namespace {

struct CompiledCommand {
  base::Regex regex;
  ApHandler handler;
};

const std::vector<CompiledCommand>& commands() {
  static const std::vector<CompiledCommand> all = [] {
    std::vector<CompiledCommand> out;
    for (auto table : {ap_info_commands(), ap_file_commands(), ap_flash_check_commands(), ap_dfs_commands()})
      for (const ApCommand& c : table) out.push_back({base::Regex("(?:" + std::string(c.pattern) + ")$"), c.handler});
    return out;
  }();
  return all;
}

// Keeps the lines of `output` in which `pattern` finds something.
std::string include_lines(const std::string& output, const std::string& pattern) {
  std::optional<base::Regex> regex;
  try {
    regex.emplace(pattern);
  } catch (const base::RegexError&) {
    return "% Invalid regular expression: " + pattern;
  }
  std::string out;
  for (const std::string& line : base::split_lines(output))
    if (regex->search(line)) out += line + "\n";
  return out;
}

// "| redirect TARGET": the output goes to a RAM file or a transfer server instead;
// there it becomes the file's content.
std::string redirect(ApData& data, const std::string& output, const std::string& target) {
  for (std::string_view ram : {"ram:/", "ram:"}) {
    if (target.compare(0, ram.size(), ram) == 0 && target.size() > ram.size()) {
      data.put_file(ApStore::Ram, {target.substr(ram.size()), static_cast<long long>(output.size()), UploadFault::None, output});
      return "";
    }
  }
  if (target.starts_with("tftp://") || target.starts_with("ftp://")) {
    const std::string shown = shown_url(target);
    if (data.upload_fault == UploadFault::Error) return "%Error writing " + shown + " (Timed out)";
    if (data.upload_fault == UploadFault::Timeout) return "Transfer to " + shown + " stopped: timeout";
    if (auto failure = ap_upload(data, target, output)) return "%Error writing " + shown + " (" + *failure + ")";
    return "";
  }
  return "%Error: cannot redirect output to " + target;
}

}  // namespace

std::optional<Reply> ap_command(const Device& device, ApData& data, std::string_view raw) {
  const std::string line = base::strip(raw);
  if (line.empty()) return std::nullopt;

  // Modifiers follow " | "; a filter pattern may hold a "|" of its own ("\.bin|\.img").
  std::vector<std::string> parts = base::split(line, " | ");
  const std::string base = base::strip(parts.front());

  std::optional<Reply> reply;
  for (const CompiledCommand& c : commands()) {
    if (auto m = c.regex.match(base)) {
      reply = c.handler(ApCall{device, data, *m});
      break;
    }
  }
  if (!reply) return std::nullopt;

  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string modifier = base::strip(parts[i]);
    auto space = modifier.find(' ');
    std::string word = modifier.substr(0, space);
    std::string arg = space == std::string::npos ? "" : base::strip(modifier.substr(space));
    if (word == "i" || word == "include") {
      reply->output = include_lines(reply->output, arg);
    } else if (word == "redirect") {
      reply->output = redirect(data, reply->output, arg);
    } else {
      return ap_output("% Invalid output modifier: " + word);
    }
  }
  return reply;
}

std::string ap_hostname(const Device& device) { return device.prompt.empty() ? device.name : device.prompt; }

Reply ap_output(std::string output) {
  Reply r;
  r.output = std::move(output);
  return r;
}

}  // namespace devsim
