// The rules of the event and core collection stage that read AP listings: which lines
// of a Tillo AP's core listing and which Vorsk flash files are of interest, and the
// file name a Tillo listing line gives. Pure; any thread. The stage itself is declared
// in ap_stage.hpp.
#pragma once

#include <string>
#include <string_view>

namespace kelvarro {

// What a line of a Tillo AP's "show flash cores" reply holds, by the first test that
// holds: "core-radio", then "core-", then "all" anywhere (also inside a word).
enum class TilloCore { none, radio_core, ap_core, core_dump };
TilloCore classify_tillo_core(std::string_view line);

// The core file a Tillo listing line names. When the AP's name occurs in the line after
// its first character, the file runs from there to the end of the first ".tgz" that
// follows; otherwise (the name absent, at the start of the line, or no ".tgz" after it)
// it is the line's last word with ANSI control sequences removed, which may be empty.
std::string tillo_core_file_name(std::string_view line, std::string_view hostname);

// What a Vorsk flash file is, by the first test that holds: "event.r", "rcore",
// "sensord_crash".
enum class VorskFlashFile { none, event, radio_core, sensord_crash };
VorskFlashFile classify_vorsk_flash_file(std::string_view name);

}  // namespace kelvarro
