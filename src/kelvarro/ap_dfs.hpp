// The rules of the DFS trace stage: which RAM files of an AP are kept, traced or
// deleted, and the upload commands and failure reasons of the trace uploads. Pure; any
// thread. The stage itself is declared in ap_stage.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ordered_map.hpp"

namespace kelvarro {

using RamMapping = base::OrderedMap<std::string, std::vector<std::string>>;

// The RAM files to keep on an AP of model `pn`: the list of the last key, in the
// mapping's order, that in upper case occurs in `pn` (case-sensitive); none when no
// key does.
const std::vector<std::string>* ram_file_list(const RamMapping& mapping, std::string_view pn);

// What becomes of a RAM file found while collecting traces, by the first rule that
// applies: a file the model's list names is kept; a name holding "sbc" is a trace
// (kept until uploaded); a name holding "deLog" is kept; anything else is deleted.
enum class RamFile { keep, trace, remove };
RamFile classify_ram_file(std::string_view name, const std::vector<std::string>& filelist);

// After a successful upload only the listed files and those holding "deLog" stay.
bool keep_after_upload(std::string_view name, const std::vector<std::string>& filelist);

// The upload command a Tillo AP offers on its "copy cores" line: the text between the
// first and the second single quote, or all after the first when there is no second;
// none when the line holds no single quote.
std::optional<std::string> offered_upload_command(std::string_view line);

// "<time>-<sanitized AP name>_<model>.tgz".
std::string tillo_trace_file_name(std::string_view time_str, std::string_view hostname_sanitized, std::string_view pn);

// The offered command with every "..." replaced by "tftp: <addr>/<path>/<trace file>".
std::string tillo_upload_command(std::string_view offered, std::string_view tftp_addr, std::string_view tftp_path,
                                 std::string_view trace_file);

// "archive tar /create tftp://<addr>/<path>/<time>-<sanitized AP name>_<model>.tar ram:".
std::string vorsk_upload_command(std::string_view tftp_addr, std::string_view tftp_path, std::string_view time_str,
                                 std::string_view hostname_sanitized, std::string_view pn);

// The archive's name on the server: "<time>-<sanitized AP name>_<model>.tar".
std::string vorsk_trace_file_name(std::string_view time_str, std::string_view hostname_sanitized, std::string_view pn);

// Why a Vorsk archive upload failed: the text after the reply's last "(" up to the next
// ")" (or to the end); the whole reply when it holds no "(".
std::string upload_failure_reason(std::string_view reply);

}  // namespace kelvarro
