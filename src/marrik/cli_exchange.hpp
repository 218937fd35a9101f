// The exchange of one command with a device over a Channel, in the forms the sessions
// share. The two transports are driven by different rules, so each form exists twice,
// named side by side: the Telnet forms read the accumulated text (read until the
// prompt, then drain), the SSH forms judge received chunks (the timed form of the
// second-generation controller and the AP, the pager-answering form of the first-
// generation controller). Prompts, answers, line ends and drain strings come from the
// device kind's table. Also the bounds that keep every dialogue finite. Used by the
// thread that owns the channel.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "marrik/channel.hpp"
#include "marrik/device_kind.hpp"

namespace marrik {

using Seconds = std::chrono::seconds;

// Bounds where a device could otherwise keep a worker waiting for ever.
// A Telnet login or enable dialogue waits at most this long for any prompt.
inline constexpr Seconds kDialoguePromptLimit{60};
// An SSH login dialogue ends after this many received chunks without a login.
inline constexpr int kMaxLoginRounds = 100;
// A first-generation login asked for its password again after this many answers is refused.
inline constexpr int kMaxLoginPasswords = 3;
// A first-generation command that never completes ends after this long.
inline constexpr Seconds kUntimedCommandLimit{600};
// Commands that check the flash file system are allowed this long whatever the caller says.
inline constexpr Seconds kFsckLimit{180};

// Whether the text, without trailing white space, ends with `until`.
bool complete(std::string_view text, std::string_view until);

// What a timed exchange needs from its session: the device kind's table, how failures
// are raised (the session's error kind, naming device and transport) and the time limit.
struct TimedForm {
  const DeviceKind& kind;
  std::function<void(const std::string& message)> raise;  // throws; never returns
  std::string hostname;                                   // for verbose lines
  Seconds cmd_timeout{20};
};

// The time limit of a timed command: 180 s for anything containing "fsck", else the
// caller's timeout when given (zero counts as not given), else the session's.
Seconds command_limit(std::string_view command, std::optional<long> timeout, Seconds cmd_timeout);

// Timed Telnet form: write the command and its line end, read until `until` within the
// command's limit, drain up to the kind's drain string for one second, return the text
// read before the drain. An ending that does not arrive within the limit fails the
// command as the timed SSH form does: what arrives late would otherwise be read as the
// reply of the commands after it.
std::string telnet_timed_command(Channel& t, std::string_view command, std::string_view until,
                                 std::optional<long> timeout, const TimedForm& form);

// Timed SSH form: send the command and its line end (none when the command already
// ends in a carriage return: that is its one Enter, as over Telnet); answer the kind's
// question; on a failed receive give up only when the limit has passed, otherwise send
// "\n" and go on.
// Both timed forms: after a send with more line ends than one command takes, or a
// command whose reply was not read (an empty `until`), the device prints prompts and
// output that no wait is for; the next command that shows on the line then takes its
// reply from its own echo on (the first 20 characters of its first line), dropping
// what came before, within the same limit.
std::string ssh_timed_command(Channel& c, std::string_view command, std::string_view until,
                              std::optional<long> timeout, const TimedForm& form);

// The answering form over SSH: a pager ending or the pager word anywhere in a chunk
// gets "\n", the question gets its answer, a failed receive gets "\n". With `echo` off
// the text is never printed, even when verbose (passwords). Failures are DeviceErrors
// naming `device`.
std::string ssh_answering_command(Channel& c, const DeviceKind& kind, std::string_view command,
                                  std::string_view until, const std::string& device,
                                  Seconds limit = kUntimedCommandLimit, bool echo = true);

// The same answers over Telnet, reading until `until`, then draining up to the kind's
// drain string.
std::string telnet_answering_command(Channel& t, const DeviceKind& kind, std::string_view command,
                                     std::string_view until, const std::string& device,
                                     Seconds limit = kUntimedCommandLimit, bool echo = true);

}  // namespace marrik
