// What a simulated device sends back for one command line: the output, questions
// it asks before finishing, a prompt change and whether it then hangs up. Command
// handlers build it; the shell writes it with the device's faults applied.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace devsim {

struct Reply {
  std::string output;                        // written after the echoed command line, before the next prompt
  std::vector<std::string> questions;        // each written in turn; one answer line is read (and recorded) after each
  std::string after_answers;                 // written after the last answer
  std::optional<std::string> prompt_suffix;  // set: the prompt changes (e.g. ":/admin" for the AP's device shell); "" restores it
  bool close = false;                        // the device closes the connection after writing
};

}  // namespace devsim
