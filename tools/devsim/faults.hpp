// The faults a simulated device can be set to show, read from the "faults" object of
// its fleet entry. They exist so that client code can be tried against devices that
// misbehave the way real ones do; none of them may take the lab down.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

// Which command outputs a fault applies to: every one, or those of the listed
// command lines (compared word by word, so runs of blanks do not matter).
struct CommandSet {
  bool all = false;
  std::vector<std::string> commands;

  bool contains(std::string_view line) const;
  // Whether `line` starts with one of the commands (runs of blanks count as one).
  bool begins(std::string_view line) const;
  bool empty() const { return !all && commands.empty(); }
};

enum class Silence {
  None,
  FromStart,   // writes nothing at all, not even the first login prompt
  AfterLogin,  // logs in, then never shows a prompt
};

// A connection that never gets as far as a shell: the device accepts it and then
// stalls at the protocol level.
enum class Stall {
  None,
  SshBanner,        // SSH: says nothing at all, not even its version line
  SshKeyExchange,   // SSH: sends its version line, then nothing more
  TelnetOptionFlood,  // Telnet: sends option requests without end and never reads
};

struct Faults {
  Stall stall = Stall::None;
  bool wrong_enable = false;  // every enable password is refused
  Silence silence = Silence::None;
  // Answers this many command lines, then reads and records the rest without answering.
  std::optional<long> silent_after_commands;
  // Stops answering at the first of these command lines, as silent_after_commands does.
  CommandSet silent_from;
  // Closes the connection halfway through the output of this command (1-based).
  std::optional<long> close_in_command;
  // Closes the connection halfway through the output of these commands.
  CommandSet close_in_output;

  // Slow output: command output goes out in pieces of chunk_bytes with chunk_delay
  // between them (0: in one write).
  std::size_t chunk_bytes = 0;
  std::chrono::milliseconds chunk_delay{0};
  std::chrono::milliseconds latency{0};  // before each command's reply

  // The command prompt goes out in two writes with a pause between; with
  // split_dialogue_prompts the login and enable prompts do as well.
  bool split_prompt = false;
  bool split_dialogue_prompts = false;
  std::chrono::milliseconds split_pause{100};

  CommandSet invalid_utf8;  // outputs that carry bytes which are no UTF-8
  CommandSet split_utf8;    // outputs that carry a character cut across two writes

  // A very large output for one command, of about this many bytes.
  std::string large_output_command;
  std::size_t large_output_bytes = 0;
  bool large_output_blank = false;  // nothing but empty lines

  // A command whose output never ends: a line every 20 ms until the client hangs up.
  std::string endless_output_command;

  // Dialogues (commands that ask questions) of the command lines that start with one
  // of these: the device asks the first question and hangs up when its answer comes.
  CommandSet hang_up_in_dialogue;

  // Set: every transfer upload reports this failure instead of success.
  std::optional<std::string> upload_failure;
};

}  // namespace devsim
