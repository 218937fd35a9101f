// Command exchange forms; see cli_exchange.hpp.
#include "marrik/cli_exchange.hpp"

#include "marrik/console.hpp"

#include <iostream>

#include "marrik/session_error.hpp"
#include "marrik/text.hpp"
#include "marrik/verbose.hpp"

namespace marrik {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kDrain{1000};
constexpr std::size_t kCommandReceive = 1024;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

long whole_seconds_since(Clock::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
}

void print_verbose(const std::string& text) {
  if (verbose()) print_line(text);
}

}  // namespace

bool complete(std::string_view text, std::string_view until) { return ends_with(rstrip(text), until); }

std::string telnet_timed_command(TelnetClient& t, std::string_view command, std::string_view until,
                                 std::optional<long> timeout, const TimedForm& form) {
  const Seconds limit = command_limit(command, timeout, form.cmd_timeout);
  t.write(std::string(command) + "\n");
  std::string out = t.read_until(until, std::chrono::milliseconds(limit));
  // A connection that ended is reported by the drain below, as before.
  if (!ends_with(out, until) && !t.closed())
    form.raise("Timeout while running command: " + std::string(command) + " (" + std::to_string(limit.count()) + ")");
  t.read_until("#", kDrain);
  print_verbose(out);
  return out;
}

Seconds command_limit(std::string_view command, std::optional<long> timeout, Seconds cmd_timeout) {
  if (command.find("fsck") != std::string_view::npos) return kFsckLimit;
  if (timeout && *timeout != 0) return Seconds(*timeout);
  return cmd_timeout;
}

std::string ssh_timed_command(SshClient& c, std::string_view command, std::string_view until,
                              std::optional<long> timeout, const TimedForm& form) {
  const Seconds limit = command_limit(command, timeout, form.cmd_timeout);
  const bool overridden = command.find("fsck") != std::string_view::npos || (timeout && *timeout != 0);
  if (overridden && verbose())
    print_line("Override timeout: " + std::to_string(limit.count()) + " (" + std::string(command) + ")");

  c.send(std::string(command) + "\r");
  if (until.empty()) return "";
  const auto start = Clock::now();
  std::string text;
  auto closed_error = [&] {
    form.raise("The session to the " + form.device_word + " was closed while running command: " +
               std::string(command));
  };
  while (!complete(text, until)) {
    std::string chunk;
    bool failed = false;
    std::string failure;
    try {
      chunk = c.recv(kCommandReceive);
      if (complete(chunk, "[confirm]")) c.send("\n");
    } catch (const SshError& e) {
      chunk.clear();
      failed = true;
      failure = e.what();
    }
    if (c.closed()) closed_error();
    if (failed) {
      if (whole_seconds_since(start) > limit.count())
        form.raise("Timeout while running command: " + std::string(command) + " (" + std::to_string(limit.count()) +
                   ")");
      print_verbose(form.hostname + " - sendcommand '" + std::string(command) + "' exception: " + failure);
      c.send("\n");
    }
    text += chunk;
  }
  print_verbose(text);
  return text;
}

std::string ssh_answering_command(SshClient& c, std::string_view command, std::string_view until, Seconds limit,
                                  bool echo) {
  c.send(std::string(command) + "\n");
  const auto start = Clock::now();
  std::string text;
  while (!complete(text, until)) {
    std::string chunk;
    try {
      chunk = c.recv(kCommandReceive);
      std::string tail = rstrip(chunk);
      if (ends_with(tail, "--More-- or (q)uit") || ends_with(tail, "Press Enter to continue...") ||
          chunk.find("abort") != std::string::npos)
        c.send("\n");
      if (ends_with(tail, "(y/n)")) c.send("y\n");
    } catch (const SshError&) {
      chunk.clear();
      if (!c.closed()) {
        if (whole_seconds_since(start) > limit.count())
          throw SessionError("Timeout while running command: " + std::string(command) + " (" +
                             std::to_string(limit.count()) + ")");
        c.send("\n");
      }
    }
    if (chunk.empty() && c.closed())
      throw SessionError("The session to the WLC was closed while running command: " + std::string(command));
    text += chunk;
  }
  if (echo) print_verbose(text);
  return text;
}

std::string telnet_answering_command(TelnetClient& t, std::string_view command, std::string_view until,
                                     Seconds limit, bool echo) {
  static const std::string pager1 = "--More-- or (q)uit", pager2 = "Press Enter to continue...", yn = "(y/n)";
  t.write(std::string(command) + "\n");
  const auto deadline = Clock::now() + limit;
  const std::vector<std::string> marks{std::string(until), pager1, pager2, yn};
  std::string text;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      throw SessionError("Timeout while running command: " + std::string(command) + " (" +
                         std::to_string(limit.count()) + ")");
    auto r = t.expect(marks, left);
    text += r.text;
    if (r.index == 0) break;
    if (r.index == 1 || r.index == 2) t.write("\n");
    if (r.index == 3) t.write("y\n");
    if (r.index < 0 && t.closed()) {
      // What is left was returned above; the next wait reports the end.
      t.expect(marks, std::chrono::milliseconds(0));
    }
  }
  t.read_until(">", kDrain);
  if (echo) print_verbose(text);
  return text;
}

}  // namespace marrik
