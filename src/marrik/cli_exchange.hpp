// The exchange of one command with a device, in the forms the sessions share: the
// Telnet form (read until the prompt, then drain), the timed SSH form of the
// second-generation controller and the AP, and the pager-answering forms of the
// first-generation controller. Also the bounds that keep every dialogue finite.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "marrik/ssh.hpp"
#include "marrik/telnet.hpp"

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

// How a timed SSH exchange reports failures: the error kind and the device word of
// its messages ("Nexar", "AP").
struct TimedForm {
  std::string device_word;
  std::function<void(const std::string& message)> raise;  // throws the session's kind
  std::string hostname;                                   // for verbose lines
  Seconds cmd_timeout{20};
};

// The time limit of a timed command: 180 s for anything containing "fsck", else the
// caller's timeout when given (zero counts as not given), else the session's.
Seconds command_limit(std::string_view command, std::optional<long> timeout, Seconds cmd_timeout);

// Timed Telnet form: write the command and "\n", read until `until` within the
// command's limit, drain up to "#" for one second, return the text read before the
// drain. An ending that does not arrive within the limit fails the command as the
// timed SSH form does: what arrives late would otherwise be read as the reply of the
// commands after it.
std::string telnet_timed_command(TelnetClient& t, std::string_view command, std::string_view until,
                                 std::optional<long> timeout, const TimedForm& form);

// Timed SSH form: send the command and "\r"; answer "[confirm]" with "\n"; on a failed
// receive give up only when the limit has passed, otherwise send "\n" and go on.
std::string ssh_timed_command(SshClient& c, std::string_view command, std::string_view until,
                              std::optional<long> timeout, const TimedForm& form);

// The first-generation form over SSH: the pager ("--More-- or (q)uit", "Press Enter to
// continue...", "abort") gets "\n", "(y/n)" gets "y\n", a failed receive gets "\n".
// With `echo` off the text is never printed, even when verbose (passwords).
std::string ssh_answering_command(SshClient& c, std::string_view command, std::string_view until,
                                  Seconds limit = kUntimedCommandLimit, bool echo = true);

// The same answers over Telnet, reading until `until`, then draining up to ">".
std::string telnet_answering_command(TelnetClient& t, std::string_view command, std::string_view until,
                                     Seconds limit = kUntimedCommandLimit, bool echo = true);

}  // namespace marrik
