// Transfer upload settings and the start dialogue.
#include "tools/devsim/transfer_upload.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "tools/devsim/dotted_line.hpp"

namespace devsim {
namespace {

// One accepted data type: `word` is what the user types and what the settings store, `label` is
// what the start dialogue shows. Both view string literals, so they stay valid for the whole run.
struct DataType {
  std::string_view word;
  std::string_view label;
};

constexpr std::array<DataType, 7> data_types{{
    {"config", "Config File"},
    {"run-config", "Running Config"},
    {"ap-crash-data", "AP Crash Data"},
    {"support-bundle", "Support Bundle"},
    {"errorlog", "Error Log"},
    {"eventlog", "Event Log"},
    {"crashfile", "Crash File"},
}};

constexpr std::array<std::string_view, 3> modes{"tftp", "ftp", "sftp"};
constexpr std::array<std::string_view, 7> plain_settings{"filename", "serverip", "path", "username",
                                                        "password", "port", "datatype"};

constexpr std::string_view default_failure = "% Transfer failed: no reply from the server.";

// Compares the whole word, case included, so "Config" finds nothing. The result points into the
// constant table, or is null for an unknown word and for "", which is how start() notices a data
// type that was never set.
const DataType* find_type(std::string_view word) {
  for (const auto& t : data_types)
    if (t.word == word) return &t;
  return nullptr;
}

Reply text(std::string t) {
  Reply r;
  r.output = std::move(t);
  return r;
}

}  // namespace

// No value means the line is not a "transfer upload" command, while an empty Reply means a setting
// was accepted. A repeated setting replaces the earlier value, and start() only reads the
// settings, so a second start uses them again.
std::optional<Reply> TransferUpload::command(const Device& device, std::string_view line) {
  auto words = base::split_words(line);
  if (words.size() < 2 || words[0] != "transfer" || words[1] != "upload") return std::nullopt;
  if (words.size() == 2) return text("Incomplete command. Usage: transfer upload <setting> <value>");
  const std::string& what = words[2];
  if (what == "start") return start(device);

  // The value is the rest of the line as typed, so paths keep their blanks.
  std::string value;
  if (words.size() > 3) {
    // Searching from behind "upload" finds the setting's own word. For "transfer upload path /a
    // b", "upload" is at 9, so the search begins at 15, finds "path" at 16 and leaves " /a b" from
    // 20 on, stripped to "/a b".
    auto at = line.find(what, line.find("upload") + 6) + what.size();
    value = base::strip(line.substr(at));
  }
  // Both lists are checked before anything is stored, so start() meets a listed word or none at
  // all. A missing value is not in the lists either and gets the "Invalid" reply, not the usage
  // text below.
  if (what == "mode") {
    if (std::find(modes.begin(), modes.end(), value) == modes.end())
      return text("Invalid transfer mode: " + value);
  } else if (what == "datatype") {
    if (!find_type(value)) return text("Invalid data type: " + value);
  } else if (std::find(plain_settings.begin(), plain_settings.end(), what) ==
             plain_settings.end()) {
    return text("Unknown transfer setting: " + what);
  }
  if (value.empty()) return text("Incomplete command. Usage: transfer upload " + what + " <value>");
  settings_[what] = value;
  return Reply{};
}

Reply TransferUpload::start(const Device& device) const {
  auto get = [this](std::string_view key) -> std::string {
    auto it = settings_.find(key);
    return it == settings_.end() ? "" : it->second;
  };
  // Like the real thing, a controller that was never told a mode uses TFTP.
  const std::string mode = get("mode").empty() ? "tftp" : get("mode");
  const std::string mode_up = base::to_upper(mode);
  const DataType* type = find_type(get("datatype"));
  const std::string label(type ? type->label : "(not set)");

  Reply r;
  r.output += dotted_line("Mode", mode_up);
  r.output += dotted_line(mode_up + " Server IP", get("serverip"));
  r.output += dotted_line(mode_up + " Path", get("path"));
  r.output += dotted_line(mode_up + " Filename", get("filename"));
  if (mode == "ftp" || mode == "sftp") r.output += dotted_line(mode_up + " Login Name", get("username"));
  r.output += dotted_line("Data Type", label);
  r.output += "\nThis may take some time.\n";
  r.questions.push_back("Are you sure you want to start? (y/N) ");

  // What the answer leads to is fixed now: later settings belong to a later start.
  std::string missing;
  // Only the first gap is named, in this order: with nothing but a server IP set, the reply speaks
  // of the data type. A missing path does not stop the transfer.
  if (!type) missing = "data type";
  else if (get("filename").empty()) missing = "file name";
  else if (get("serverip").empty()) missing = "server IP address";
  else if (mode != "tftp" && get("username").empty()) missing = "login name";
  // Three cases: no fault set gives "", which the answer handler reads as success; a fault with
  // empty text gives the default message; any other text is reported as it stands.
  std::string failure = device.faults.upload_failure
                            ? (device.faults.upload_failure->empty() ? std::string(default_failure)
                                                                     : *device.faults.upload_failure)
                            : "";
  // Captures copies, and neither `this` nor `device`, so the handler does not depend on either
  // still being there when the answer arrives.
  r.on_answers = [mode_up, label, missing, failure](const std::vector<std::string>& answers) {
    // No answer, or a blank one, cancels like "n"; " YES " becomes "yes" and starts.
    std::string a = answers.empty() ? "" : base::to_lower(base::strip(answers[0]));
    if (a != "y" && a != "yes") return std::string("Transfer cancelled.\n");
    if (!missing.empty()) return "% Transfer not started: the " + missing + " is not set.\n";
    std::string out = mode_up + " " + label + " transfer starting.\n";
    return out + (failure.empty() ? "File transfer operation completed successfully.\n" : failure + "\n");
  };
  return r;
}

}  // namespace devsim
