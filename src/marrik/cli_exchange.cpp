// Command exchange forms; see cli_exchange.hpp.
#include "marrik/cli_exchange.hpp"

#include <algorithm>
#include <vector>

#include "base/console.hpp"
#include "marrik/device_deadline.hpp"
#include "marrik/output_limit.hpp"
#include "marrik/reply_text.hpp"
#include "marrik/session_error.hpp"
#include "base/text.hpp"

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

void print_verbose(const Channel& c, const std::string& text) {
  if (c.verbose()) print_line(text);
}

std::string timeout_message(std::string_view command, Seconds limit) {
  return "Timeout while running command: " + std::string(command) + " (" + std::to_string(limit.count()) + ")";
}

// The line end the SSH form adds to a command: none when the text already ends in a
// carriage return, so that such a command is one Enter as it is over Telnet (where the
// added "\n" joins that "\r" into one line end). A bare "\r" then answers exactly
// one question of a dialogue, over either transport.
std::string ssh_line(std::string_view command, const DeviceKind& kind) {
  if (ends_with(command, "\r")) return std::string(command);
  return std::string(command) + kind.ssh_line_end;
}

// Line ends in text as a device's line reader counts them: "\r\n" is one, a lone "\r"
// or "\n" one each.
int line_ends(std::string_view text) {
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\r' || text[i] == '\n') ++n;
  }
  return n;
}

// Notes what a send leaves behind: line ends beyond the command's own, or a reply no
// one reads, make the device print prompts after the reply that is waited for.
void note_sent(Channel& c, std::string_view sent, std::string_view until) {
  if (line_ends(sent) > 1 || until.empty()) c.stray_prompts = true;
}

// Where a command's reply begins while the device may still be answering earlier
// text: at the echo of the command, found by its first line's first 20 characters
// (a device that wraps or scrolls a long line still shows those whole). What came
// before it (prompts of extra line ends, the output of commands sent without waiting
// for it) belongs to earlier commands.
std::string echo_mark(std::string_view command) {
  const std::string first = rstrip(command.substr(0, command.find_first_of("\r\n")));
  return first.substr(0, 20);
}

// The command's reply passed the output limit: it fails with what it had, `before`
// followed by what the channel kept, up to the limit. The kept text is the large part:
// `before` goes in front of it in its own buffer rather than the two being copied
// into a third.
[[noreturn]] void output_limit_passed(Channel& c, std::string_view command, std::string before,
                                      OutputLimitExceeded& e, const std::string& device) {
  const std::size_t limit = e.limit();
  std::string text = e.take_kept();
  if (before.size() >= limit) {
    before.resize(limit);
    text = std::move(before);
  } else if (!before.empty()) {
    text.resize(std::min(text.size(), limit - before.size()));
    text.insert(0, before);
  }
  throw OutputLimitExceeded(limit, command, std::move(text), device, c.transport().name());
}

[[noreturn]] void output_limit_passed(Channel& c, std::string_view command, ReplyText& reply,
                                      const std::string& device) {
  throw OutputLimitExceeded(reply.limit(), command, reply.take(), device, c.transport().name());
}

// Reads past the reply up to the drain string for a moment, and discards it; a device
// that floods the drain with more than the output limit ends it the same way.
void drain(Channel& t, std::string_view until) {
  try {
    t.read_until(until, kDrain);
  } catch (const OutputLimitExceeded&) {
  }
}

}  // namespace

// On a view: a command's reply is tested after every receive, and copying it each time
// would make reading a long reply cost the square of its length.
bool complete(std::string_view text, std::string_view until) { return ends_with(base::rstrip_view(text), until); }

Seconds command_limit(std::string_view command, std::optional<long> timeout, Seconds cmd_timeout) {
  if (command.find("fsck") != std::string_view::npos) return kFsckLimit;
  if (timeout && *timeout != 0) return Seconds(*timeout);
  return cmd_timeout;
}

std::string telnet_timed_command(Channel& t, std::string_view command, std::string_view until,
                                 std::optional<long> timeout, const TimedForm& form) {
  const Seconds limit = command_limit(command, timeout, form.cmd_timeout);
  const std::string line = std::string(command) + form.kind.telnet_line_end;
  t.send(line);
  const bool stray = t.stray_prompts;
  note_sent(t, line, until);
  const auto deadline = t.now() + limit;
  auto left = [&] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - t.now()),
                    std::chrono::milliseconds(0));
  };
  std::string out;
  const std::string mark = echo_mark(command);
  try {
    if (stray && !until.empty() && !mark.empty()) {
      const std::string before = t.read_until(mark, left());
      if (ends_with(before, mark)) {
        if (before.size() > mark.size())
          print_verbose(t, form.hostname + " - text before the echo of '" + mark + "' dropped");
        out = mark;
        out += t.read_until(until, left());
        t.stray_prompts = line_ends(line) > 1;
      } else {
        out = before;
      }
    } else {
      out = t.read_until(until, left());
    }
  } catch (OutputLimitExceeded& e) {
    output_limit_passed(t, command, std::move(out), e, form.hostname);
  }
  // A connection that ended is reported by the drain below, as before.
  if (!ends_with(out, until) && !t.closed()) form.raise(timeout_message(command, limit));
  drain(t, form.kind.drain);
  print_verbose(t, out);
  return out;
}

std::string ssh_timed_command(Channel& c, std::string_view command, std::string_view until,
                              std::optional<long> timeout, const TimedForm& form) {
  const Seconds limit = command_limit(command, timeout, form.cmd_timeout);
  const bool overridden = command.find("fsck") != std::string_view::npos || (timeout && *timeout != 0);
  if (overridden && c.verbose())
    print_line("Override timeout: " + std::to_string(limit.count()) + " (" + std::string(command) + ")");

  const std::string line = ssh_line(command, form.kind);
  c.send(line);
  const bool stray = c.stray_prompts;
  note_sent(c, line, until);
  if (until.empty()) return "";
  const auto start = c.now();
  ReplyText reply(c.output_limit());
  const std::string mark = stray ? echo_mark(command) : std::string();
  // Until the echo is found, text before `searched` held no whole mark at the last
  // look, so only its overlap with new text is searched again.
  std::size_t searched = 0;
  bool echoed = false;
  for (;;) {
    if (!mark.empty()) {
      // Nothing before the command's echo is its reply.
      if (!echoed) {
        const std::size_t from = searched >= mark.size() ? searched - (mark.size() - 1) : 0;
        const std::size_t at = reply.text().find(mark, from);
        if (at == std::string::npos) {
          searched = reply.size();
        } else {
          echoed = true;
          if (at > 0) {
            print_verbose(c, form.hostname + " - text before the echo of '" + mark + "' dropped");
            reply.drop_front(at);
          }
        }
      }
      if (echoed && reply.complete(until)) break;
    } else if (reply.complete(until)) {
      break;
    }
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
      print_verbose(c, form.hostname + " - sendcommand '" + std::string(command) + "' exception: " + failure);
      c.send("\n");
      c.stray_prompts = true;
    }
    if (!reply.append(chunk)) output_limit_passed(c, command, reply, form.hostname);
  }
  // The echo has come: what was left behind before it has been read past.
  if (!mark.empty()) c.stray_prompts = line_ends(line) > 1;
  print_verbose(c, reply.text());
  return reply.take();
}

std::string ssh_answering_command(Channel& c, const DeviceKind& kind, std::string_view command,
                                  std::string_view until, const std::string& device, Seconds limit, bool echo) {
  c.send(std::string(command) + kind.ssh_line_end);
  const auto start = c.now();
  ReplyText reply(c.output_limit());
  while (!reply.complete(until)) {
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
    if (!reply.append(chunk)) output_limit_passed(c, command, reply, device);
  }
  if (echo) print_verbose(c, reply.text());
  return reply.take();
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
  ReplyText reply(t.output_limit());
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - t.now());
    if (left.count() <= 0) throw DeviceError(timeout_message(command, limit), device, t.transport().name());
    ExpectResult r;
    try {
      r = t.expect(marks, left);
    } catch (OutputLimitExceeded& e) {
      output_limit_passed(t, command, reply.take(), e, device);
    }
    if (!reply.append(r.text)) output_limit_passed(t, command, reply, device);
    if (r.index == 0) break;
    if (r.index > 0 && r.index != question) t.send("\n");
    if (r.index == question) t.send(kind.question_answer);
    if (r.index < 0 && t.closed()) {
      // What is left was returned above; the next wait reports the end.
      t.expect(marks, std::chrono::milliseconds(0));
    }
  }
  drain(t, kind.drain);
  if (echo) print_verbose(t, reply.text());
  return reply.take();
}

}  // namespace marrik
