// DFS (radar detection) traces: the Tillo spectrum collection with its offered
// upload command, the archive upload of ram: on Vorsk software, and the commands
// that re-arm the tracing.
//
// The poller marks a trace by the word "sbc" in a collection line, so only trace
// lines carry it; it takes the upload command from between the single quotes of the
// line holding "copy cores" and puts the destination in place of its "...".
// Arming on Tillo software asks for a return with a question that ends in
// "unit 1" and, as confirmations do, drops what was typed ahead of it: the poller
// waits for that text and answers with a later return of its own.
#include <array>
#include <stdexcept>
#include <vector>

#include "base/text.hpp"
#include "tools/devsim/ap_command_table.hpp"
#include "tools/devsim/ap_upload.hpp"
#include "tools/devsim/tar_archive.hpp"

namespace devsim {
namespace {

bool is_trace(const ApFile& f) { return f.name.find("sbc") != std::string::npos; }

std::optional<Reply> collect_spectrum(const ApCall& c) {
  std::string out = "Collecting spectrum data on all radios ...\n";
  int traces = 0;
  for (const ApFile& f : c.data.files(ApStore::Ram)) {
    if (!is_trace(f)) continue;
    out += "  trace file: " + f.name + " (" + std::to_string(f.size) + " bytes)\n";
    ++traces;
  }
  if (traces == 0) return ap_output(out + "No DFS traces recorded.");
  out += "Traces packed into dfs_traces.tgz.\n";
  if (c.data.dfs_upload_offer) out += "Upload them with 'copy cores dfs_traces.tgz ...'\n";
  return ap_output(out);
}

// The members of a tar of `files`; nothing when one is too large for the lab.
std::optional<std::vector<TarMember>> members(const std::vector<ApFile>& files) {
  std::vector<TarMember> out;
  long long total = 0;
  for (const ApFile& f : files) {
    total += f.size;
    if (total > largest_upload) return std::nullopt;
    out.push_back({f.name, ap_file_content(f)});
  }
  return out;
}

// "archive tar /create URL ram:": a tar of every file in ram:, sent to URL.
std::optional<Reply> archive_ram(const ApCall& c) {
  const std::string url = c.args[1];
  const std::string shown = shown_url(url);
  if (!url.starts_with("tftp://") && !url.starts_with("ftp://"))
    return ap_output("%Error writing " + shown + " (unsupported destination)");
  std::string out = "Archiving ram: to " + shown + "\n";
  long long total = 0;
  auto files = c.data.files(ApStore::Ram);
  for (const ApFile& f : files) {
    out += "  adding " + f.name + " (" + std::to_string(f.size) + " bytes)\n";
    total += f.size;
  }
  // The reason sits in the last parentheses of the reply, where the poller takes it from.
  if (c.data.dfs_upload_fault == UploadFault::Error) return ap_output(out + "%Error writing " + shown + " (Timed out)");
  if (c.data.dfs_upload_fault == UploadFault::Timeout) return ap_output(out + "Archive stopped: timeout sending to server");
  auto parts = members(files);
  if (!parts) return ap_output(out + "%Error writing " + shown + " (Archive too large for the lab)");
  std::string archive;
  try {
    archive = tar_archive(*parts);
  } catch (const std::length_error&) {
    return ap_output(out + "%Error writing " + shown + " (File name too long for the archive)");
  }
  if (auto failure = ap_upload(c.data, url, archive)) return ap_output(out + "%Error writing " + shown + " (" + *failure + ")");
  return ap_output(out + "Archive complete: " + std::to_string(files.size()) + " files, " + std::to_string(total) +
                   " bytes");
}

std::optional<Reply> arm_trace(const ApCall&) {
  Reply r;
  r.questions = {"Press RETURN to arm the SBC trace on radio unit 1"};
  // Like other confirmations, arming drops what was typed ahead: only a return typed
  // after the question arms the trace.
  r.flush_typeahead = true;
  r.after_answers = "SBC trace armed.";
  return r;
}

std::optional<Reply> quiet(const ApCall&) { return Reply{}; }

constexpr std::array<ApCommand, 7> table{{
    {R"(test spectrum collect all)", collect_spectrum},
    {R"(archive tar /create (\S+) ram:/?)", archive_ram},
    {R"(test spectrum sbc-trace arm)", arm_trace},
    // Settings of the trace; sent without waiting for a reply, so they answer nothing.
    {R"(conf(?:igure)? t(?:erminal)?)", quiet},
    {R"(radio \d+ dfs .+)", quiet},
    {R"(end)", quiet},
    {R"(debug dfs .+)", quiet},
}};

}  // namespace

std::string dfs_trace_archive(const ApData& data) {
  std::vector<ApFile> traces;
  for (const ApFile& f : data.files(ApStore::Ram))
    if (is_trace(f)) traces.push_back(f);
  auto parts = members(traces);
  if (!parts) return {};
  try {
    return tar_archive(*parts);
  } catch (const std::length_error&) {
    return {};
  }
}

std::span<const ApCommand> ap_dfs_commands() { return table; }

}  // namespace devsim
