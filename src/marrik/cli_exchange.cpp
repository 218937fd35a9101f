// Command exchange forms; see cli_exchange.hpp.
#include "marrik/cli_exchange.hpp"

#include <vector>

#include "base/console.hpp"
#include "marrik/device_deadline.hpp"
#include "marrik/session_error.hpp"
#include "base/text.hpp"
#include "marrik/verbose.hpp"

namespace marrik {

using base::ends_with;
using base::print_line;
using base::rstrip;

namespace {

using Clock = Channel::Clock;

constexpr std::chrono::milliseconds kDrain{1000};
constexpr std::size_t kCommandReceive = 1024;


long whole_seconds_since(const Channel& c, Clock::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::seconds>(c.now() - start).count());
}

void print_verbose(const std::string& text) {
  if (verbose()) print_line(text);
}

std::string timeout_message(std::string_view command, Seconds limit) {
  return "Timeout while running command: " + std::string(command) + " (" + std::to_string(limit.count()) + ")";
}

}  // namespace

bool complete(std::string_view text, std::string_view until) { return ends_with(rstrip(text), until); }

Seconds command_limit(std::string_view command, std::optional<long> timeout, Seconds cmd_timeout) {
  if (command.find("fsck") != std::string_view::npos) return kFsckLimit;
  if (timeout && *timeout != 0) return Seconds(*timeout);
  return cmd_timeout;
}

std::string telnet_timed_command(Channel& t, std::string_view command, std::string_view until,
                                 std::optional<long> timeout, const TimedForm& form) {
  const Seconds limit = command_limit(command, timeout, form.cmd_timeout);
  t.send(std::string(command) + form.kind.telnet_line_end);
  std::string out = t.read_until(until, std::chrono::milliseconds(limit));
  // A connection that ended is reported by the drain below, as before.
  if (!ends_with(out, until) && !t.closed()) form.raise(timeout_message(command, limit));
  t.read_until(form.kind.drain, kDrain);
  print_verbose(out);
  return out;
}

std::string ssh_timed_command(Channel& c, std::string_view command, std::string_view until,
                              std::optional<long> timeout, const TimedForm& form) {
  const Seconds limit = command_limit(command, timeout, form.cmd_timeout);
  const bool overridden = command.find("fsck") != std::string_view::npos || (timeout && *timeout != 0);
  if (overridden && verbose())
    print_line("Override timeout: " + std::to_string(limit.count()) + " (" + std::string(command) + ")");

  c.send(std::string(command) + form.kind.ssh_line_end);
  if (until.empty()) return "";
  const auto start = c.now();
  std::string text;
  while (!complete(text, until)) {
    std::string chunk;
    bool failed = false;
    std::string failure;
    try {
      chunk = c.receive_chunk(kCommandReceive);
      if (!form.kind.question.empty() && complete(chunk, form.kind.question)) c.send(form.kind.question_answer);
    } catch (const DeadlinePassed&) {
      throw;
    } catch (const DeviceError& e) {
      chunk.clear();
      failed = true;
      failure = e.what();
    }
    if (c.closed())
      form.raise("The session to the " + form.kind.word + " was closed while running command: " +
                 std::string(command));
    if (failed) {
      if (whole_seconds_since(c, start) > limit.count()) form.raise(timeout_message(command, limit));
      print_verbose(form.hostname + " - sendcommand '" + std::string(command) + "' exception: " + failure);
      c.send("\n");
    }
    text += chunk;
  }
  print_verbose(text);
  return text;
}

std::string ssh_answering_command(Channel& c, const DeviceKind& kind, std::string_view command,
                                  std::string_view until, const std::string& device, Seconds limit, bool echo) {
  c.send(std::string(command) + kind.ssh_line_end);
  const auto start = c.now();
  std::string text;
  while (!complete(text, until)) {
    std::string chunk;
    try {
      chunk = c.receive_chunk(kCommandReceive);
      const std::string tail = rstrip(chunk);
      bool pager = !kind.pager_word.empty() && chunk.find(kind.pager_word) != std::string::npos;
      for (const auto& ending : kind.pager_endings) pager = pager || ends_with(tail, ending);
      if (pager) c.send("\n");
      // Independent of the pager: a chunk that is both gets both answers, in this order.
      if (!kind.question.empty() && ends_with(tail, kind.question)) c.send(kind.question_answer);
    } catch (const DeadlinePassed&) {
      throw;
    } catch (const DeviceError&) {
      chunk.clear();
      if (!c.closed()) {
        if (whole_seconds_since(c, start) > limit.count())
          throw DeviceError(timeout_message(command, limit), device, c.transport().name());
        c.send("\n");
      }
    }
    if (chunk.empty() && c.closed())
      throw DeviceError("The session to the " + kind.word + " was closed while running command: " +
                            std::string(command),
                        device, c.transport().name());
    text += chunk;
  }
  if (echo) print_verbose(text);
  return text;
}

std::string telnet_answering_command(Channel& t, const DeviceKind& kind, std::string_view command,
                                     std::string_view until, const std::string& device, Seconds limit,
                                     bool echo) {
  t.send(std::string(command) + kind.telnet_line_end);
  const auto deadline = t.now() + limit;
  // The ending first: the first mark of the list found anywhere wins (Channel::expect).
  std::vector<std::string> marks{std::string(until)};
  marks.insert(marks.end(), kind.pager_endings.begin(), kind.pager_endings.end());
  const int question = kind.question.empty() ? -1 : int(marks.size());
  if (question >= 0) marks.push_back(kind.question);
  std::string text;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - t.now());
    if (left.count() <= 0) throw DeviceError(timeout_message(command, limit), device, t.transport().name());
    auto r = t.expect(marks, left);
    text += r.text;
    if (r.index == 0) break;
    if (r.index > 0 && r.index != question) t.send("\n");
    if (r.index == question) t.send(kind.question_answer);
    if (r.index < 0 && t.closed()) {
      // What is left was returned above; the next wait reports the end.
      t.expect(marks, std::chrono::milliseconds(0));
    }
  }
  t.read_until(kind.drain, kDrain);
  if (echo) print_verbose(text);
  return text;
}

}  // namespace marrik
