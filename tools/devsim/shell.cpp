// The shell of a simulated device: login and enable dialogues, the command loop with
// echo, paging, questions and prompt changes, and the faults that bend all of it.
//
// Echo: every command line and answer the device reads is written back followed by
// "\r\n" before anything else, whether or not a Telnet client refused ECHO, since
// clients take the echo as part of the output in either case. Passwords are never
// echoed.
#include "tools/devsim/shell.hpp"

#include <iostream>
#include <thread>

#include "base/text.hpp"
#include "tools/devsim/controller_commands.hpp"
#include "tools/devsim/device_kind.hpp"
#include "tools/devsim/line_reader.hpp"

#if __has_include("tools/devsim/ap_commands.hpp")
#include "tools/devsim/ap_commands.hpp"
#include "tools/devsim/ap_data.hpp"
#define DEVSIM_HAVE_AP_COMMANDS 1
#endif

namespace devsim {
namespace {

// The device ends the session itself (it hung up, or a fault says so).
struct SessionEnd {};

constexpr std::string_view crlf = "\r\n";
// Bytes that can never occur in UTF-8, and one character whose bytes get split.
constexpr std::string_view bad_utf8 = "\xff\xfe";
constexpr std::string_view multibyte = "\xe2\x86\x92";  // a right arrow
// The longest end of a reply that waits to go out with the prompt.
constexpr std::size_t held_limit = 64 * 1024;

// "\n" and "\r\n" both become "\r\n"; a non-empty text ends with one.
std::string device_lines(std::string_view text, bool terminate) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  if (terminate && !out.empty() && !out.ends_with(crlf)) out += crlf;
  return out;
}

std::string large_output(std::size_t bytes, bool blank) {
  if (blank) return std::string(bytes / 2, '\n');  // each goes out as "\r\n"
  std::string out;
  out.reserve(bytes + 128);
  for (long n = 1; out.size() < bytes; ++n)
    out += "tech-support " + base::pad_left(std::to_string(n), 8) +
           ": counters 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000\n";
  return out;
}

void pause(std::chrono::milliseconds ms) {
  if (ms.count() > 0) std::this_thread::sleep_for(ms);
}

class Shell {
 public:
  Shell(Device& device, Conn& conn, Transcript& transcript, long session)
      : d_(device), conn_(conn), transcript_(transcript), session_(session),
        k_(traits(device.kind)), in_(conn), paging_(device.page_lines > 0) {}

  void run() {
    if (d_.faults.silence == Silence::FromStart) stay_silent();
    login();
    if (d_.faults.silence == Silence::AfterLogin) stay_silent();
    send_prompt();
    for (;;) {
      std::string line = read_line();
      ++commands_;
      if ((d_.faults.silent_after_commands && commands_ > *d_.faults.silent_after_commands) ||
          d_.faults.silent_from.contains(line))
        stay_silent();
      pause(d_.faults.latency);
      answer(line);
      send_prompt();
    }
  }

 private:
  // --- input ---

  std::string read_line() {
    std::string line = in_.line();
    transcript_.record({d_.name, std::string(conn_.transport()), session_, line});
    return line;
  }

  [[noreturn]] void stay_silent() {
    for (;;) read_line();
  }

  // --- output ---

  void send(std::string_view bytes) {
    if (!bytes.empty()) conn_.write(bytes);
  }

  // Command output, in pieces when the device is set to be slow.
  void send_output(std::string_view bytes) {
    const std::size_t chunk = d_.faults.chunk_bytes;
    if (chunk == 0) return send(bytes);
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      if (at > 0) pause(d_.faults.chunk_delay);
      send(bytes.substr(at, chunk));
    }
  }

  // A prompt, in two writes when a fault says so.
  void send_split(std::string_view before, std::string_view prompt, bool split) {
    if (!split || prompt.size() < 2) return send(std::string(before) + std::string(prompt));
    std::size_t half = prompt.size() / 2;
    send(std::string(before) + std::string(prompt.substr(0, half)));
    pause(d_.faults.split_pause);
    send(prompt.substr(half));
  }

  void send_dialogue_prompt(std::string_view before, std::string_view prompt) {
    send_split(before, prompt, d_.faults.split_dialogue_prompts);
  }

  std::string prompt() const {
    // Devices built in code rather than read from a fleet may lack a prompt name.
    const std::string& name = d_.prompt.empty() ? d_.name : d_.prompt;
    if (k_.login == LoginStyle::UserPassword) return name + std::string(k_.prompt_user);
    return name + suffix_ + std::string(enabled_ ? k_.prompt_enabled : k_.prompt_user);
  }

  void send_prompt() {
    std::string before = std::move(held_);
    held_.clear();
    send_split(before, prompt(), d_.faults.split_prompt);
  }

  [[noreturn]] void hang_up() {
    conn_.close();
    throw SessionEnd{};
  }

  // --- dialogues ---

  bool credentials_ok(const std::string& user, const std::string& password) const {
    return !d_.reject_password && user == d_.user && password == d_.password;
  }

  void login() {
    // Over SSH the transport has checked the password; only the first generation
    // asks again inside its shell.
    if (k_.login == LoginStyle::UsernameEnable && conn_.transport() == "ssh") {
      enabled_ = d_.start_enabled;
      return;
    }
    std::string before;
    for (int failures = 0;;) {
      send_dialogue_prompt(before, k_.user_prompt);
      std::string user = read_line();
      send_dialogue_prompt(user + std::string(crlf), k_.password_prompt);
      std::string password = read_line();
      ++d_.password_attempts;
      if (credentials_ok(user, password)) break;
      if (d_.max_login_failures > 0 && ++failures >= d_.max_login_failures) {
        send(std::string(crlf) + std::string(k_.login_failed));
        hang_up();
      }
      before = std::string(crlf) + std::string(k_.login_failed);
    }
    enabled_ = d_.start_enabled;
    send(crlf);
  }

  void enable() {
    if (enabled_ || d_.enable_password.empty()) {
      send(std::string("enable") + std::string(crlf));
      enabled_ = true;
      return;
    }
    send_dialogue_prompt(std::string("enable") + std::string(crlf), k_.password_prompt);
    std::string password = read_line();
    ++d_.password_attempts;
    if (!d_.reject_password && !d_.faults.wrong_enable && password == d_.enable_password) {
      enabled_ = true;
      send(crlf);
    } else {
      send(std::string(crlf) + "% Access denied" + std::string(crlf));
    }
  }

  // --- commands ---

  // The shell's own commands; nothing for the commands of the device kind.
  std::optional<Reply> builtin(const std::string& cmd) {
    if (!suffix_.empty()) return std::nullopt;  // the AP's device shell has its own
    for (auto off : k_.paging_off) {
      if (cmd == off) {
        paging_ = false;
        return Reply{};
      }
    }
    if (d_.kind == DeviceKind::Gen1Controller && cmd == "config paging enable") {
      paging_ = d_.page_lines > 0;
      return Reply{};
    }
    if (k_.login == LoginStyle::UsernameEnable && cmd == "disable") {
      enabled_ = false;
      return Reply{};
    }
    if (is_ap(d_.kind) && cmd == "debug capwap con cli") return Reply{};
    if (cmd == "exit" || cmd == "logout" || cmd == "quit") {
      Reply r;
      r.close = true;
      return r;
    }
    return std::nullopt;
  }

  std::optional<Reply> kind_command(const std::string& line) {
    if (is_controller(d_.kind)) return controller_command(d_, controller_, line);
#ifdef DEVSIM_HAVE_AP_COMMANDS
    if (d_.ap) return ap_command(d_, *d_.ap, line);
#endif
    return std::nullopt;
  }

  // Sets own_reply_ when the reply is one of the lab's own, not text from the fleet
  // file (whose endings a client may take for a pager or a question).
  Reply reply_to(const std::string& line) {
    own_reply_ = false;
    const std::string cmd = normal_command(line);
    if (cmd.empty()) return Reply{};
    if (auto it = d_.replies.find(cmd); it != d_.replies.end()) return it->second;
    if (d_.faults.large_output_bytes > 0 && cmd == d_.faults.large_output_command) {
      Reply r;
      r.output = large_output(d_.faults.large_output_bytes, d_.faults.large_output_blank);
      return r;
    }
    own_reply_ = true;
    if (auto r = builtin(cmd)) return *r;
    if (auto r = kind_command(line)) return *r;
    if (!suffix_.empty() && cmd == "exit") {
      Reply r;
      r.prompt_suffix = "";
      return r;
    }
    own_reply_ = false;
    Reply r;
    r.output = d_.default_reply;
    return r;
  }

  void answer(const std::string& line) {
    if (k_.login == LoginStyle::UsernameEnable && suffix_.empty() &&
        normal_command(line) == "enable" && !d_.replies.contains("enable")) {
      enable();
      return;
    }
    if (!d_.faults.endless_output_command.empty() && normal_command(line) == d_.faults.endless_output_command)
      stream_endlessly(line);
    write_reply(line, reply_to(line));
  }

  // Output that never reaches a prompt; ends when the client hangs up.
  [[noreturn]] void stream_endlessly(const std::string& line) {
    send(line + std::string(crlf));
    for (long n = 1;; ++n) {
      send("still collecting " + std::to_string(n) + std::string(crlf));
      pause(std::chrono::milliseconds(20));
    }
  }

  // Where the output gets its fault bytes: the end of its first line.
  static std::size_t fault_spot(const std::string& text, std::size_t output_start) {
    auto eol = text.find(crlf, output_start);
    return eol == std::string::npos ? text.size() : eol;
  }

  void write_reply(const std::string& line, const Reply& reply) {
    std::string text = line + std::string(crlf);
    const std::size_t output_start = text.size();
    text += device_lines(reply.output, true);

    std::optional<std::size_t> split_at;
    if (text.size() > output_start) {
      if (d_.faults.invalid_utf8.contains(line))
        text.insert(fault_spot(text, output_start), bad_utf8);
      if (d_.faults.split_utf8.contains(line)) {
        std::size_t at = fault_spot(text, output_start);
        text.insert(at, multibyte);
        split_at = at + 1;
      }
    }

    if ((d_.faults.close_in_command && commands_ == *d_.faults.close_in_command) ||
        d_.faults.close_in_output.contains(line)) {
      send_output(std::string_view(text).substr(0, output_start + (text.size() - output_start) / 2));
      hang_up();
    }
    // The end of one of the lab's own plain replies goes out with the prompt that
    // follows it, in one write (one packet instead of two); where a fault or the fleet
    // file shapes the writes, each stays its own.
    const bool hold = own_reply_ && reply.questions.empty() && !reply.close && d_.faults.chunk_bytes == 0 &&
                      !d_.faults.split_prompt;
    send_paged(text, split_at, hold);

    std::vector<std::string> answers;
    for (const auto& q : reply.questions) {
      if (reply.flush_typeahead) in_.discard_typeahead();
      send(device_lines(q, false));
      answers.push_back(read_line());
      // On the first answer, so the client always meets the end of the session while
      // it waits for the reply to that answer, never while the question is on its way.
      if (answers.size() == 1 && d_.faults.hang_up_in_dialogue.begins(line)) hang_up();
      send(answers.back() + std::string(crlf));
    }
    const std::string after = reply.on_answers ? reply.on_answers(answers) : reply.after_answers;
    if (hold)
      held_ += device_lines(after, true);
    else
      send_output(device_lines(after, true));

    if (reply.prompt_suffix) suffix_ = *reply.prompt_suffix;
    if (reply.close) hang_up();
  }

  // Writes text a page at a time while paging is on, waiting for a key between
  // pages: "q" drops the rest, any other key goes on. With `hold`, the last page is
  // kept in held_ for the prompt instead.
  void send_paged(const std::string& text, std::optional<std::size_t> split_at, bool hold) {
    std::size_t from = 0;
    while (from < text.size()) {
      std::size_t to = text.size();
      if (paging_ && d_.page_lines > 0) {
        std::size_t at = from;
        for (int n = 0; n < d_.page_lines && at != std::string::npos; ++n) {
          at = text.find(crlf, at);
          if (at != std::string::npos) at += crlf.size();
        }
        if (at != std::string::npos && at < text.size()) to = at;
      }
      send_range(text, from, to, split_at, hold && to == text.size());
      if (to == text.size()) return;
      send(k_.pager);
      char key = in_.key();
      transcript_.record({d_.name, std::string(conn_.transport()), session_,
                          key == '\n' ? std::string() : std::string(1, key)});
      send(crlf);
      if (key == 'q' || key == 'Q') return;
      from = to;
    }
  }

  void send_range(const std::string& text, std::size_t from, std::size_t to,
                  std::optional<std::size_t> split_at, bool hold) {
    std::string_view all(text);
    if (split_at && *split_at > from && *split_at < to) {
      send_output(all.substr(from, *split_at - from));
      pause(d_.faults.split_pause);
      from = *split_at;
    }
    // A very large output goes as it is rather than copied once more.
    if (hold && to - from <= held_limit)
      held_.assign(all.substr(from, to - from));
    else
      send_output(all.substr(from, to - from));
  }

  Device& d_;
  Conn& conn_;
  Transcript& transcript_;
  long session_;
  const KindTraits& k_;
  LineReader in_;
  bool paging_;
  bool enabled_ = false;
  std::string suffix_;  // set by commands that open a device shell
  std::string held_;    // the end of a reply, written together with the next prompt
  bool own_reply_ = false;  // the reply being written is the lab's own (reply_to)
  long commands_ = 0;   // command lines received in this session
  ControllerState controller_;
};

}  // namespace

void run_shell(Device& device, Conn& conn, Transcript& transcript, long session) {
  struct SessionScope {
    Transcript& transcript;
    const std::string& device;
    SessionScope(Transcript& t, const std::string& d) : transcript(t), device(d) { transcript.begin_session(device); }
    ~SessionScope() { transcript.end_session(device); }
  } scope(transcript, device.name);
  try {
    Shell(device, conn, transcript, session).run();
  } catch (const ConnClosed&) {
  } catch (const SessionEnd&) {
  } catch (const std::exception& e) {
    // A fault of the lab itself: end this session, keep the lab, and say why.
    std::cerr << "devsim: " << device.name << ": session " << session << ": " << e.what() << "\n";
    try {
      conn.close();
    } catch (...) {
    }
  } catch (...) {
    try {
      conn.close();
    } catch (...) {
    }
  }
}

}  // namespace devsim
