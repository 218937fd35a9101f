// What a simulated device sends back for one command line: the output, questions
// it asks before finishing, a prompt change and whether it then hangs up. Command
// handlers build it; the shell writes it with the device's faults applied. Line ends
// in the texts may be "\n" or "\r\n": the shell sends "\r\n" either way, and starts
// the prompt on a line of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

struct Reply {
  std::string output;                        // written after the echoed command line, before the next prompt
  std::vector<std::string> questions;        // each written in turn; one answer line is read (and recorded) after each
  bool flush_typeahead = false;              // a confirmation: what was typed ahead is dropped before each question
  std::string after_answers;                 // written after the last answer
  std::optional<std::string> prompt_suffix;  // set: the prompt changes (e.g. ":/admin" for the AP's device shell); "" restores it
  bool close = false;                        // the device closes the connection after writing
  // Set: what follows the answers depends on them (one per question, as typed);
  // it replaces after_answers.
  std::function<std::string(const std::vector<std::string>& answers)> on_answers;
};

}  // namespace devsim
