// The poll of one device; see poll.hpp.
#include "kelvarro/poll.hpp"


#include <algorithm>
#include <thread>

#include "kelvarro/device_context.hpp"
#include "kelvarro/document_file.hpp"
#include "kelvarro/path_join.hpp"
#include "marrik/device_deadline.hpp"
#include "marrik/output_limit.hpp"
#include "base/text.hpp"

namespace kelvarro {
namespace {

using base::pad_right;

bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

// The last blank-separated word as a whole number of seconds, if it is one.
std::optional<long> pause_seconds(const std::string& line) {
  auto words = base::split_words(line);
  if (words.empty()) return std::nullopt;
  const std::string& w = words.back();
  std::size_t used = 0;
  long n = 0;
  try {
    n = std::stol(w, &used, 10);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used != w.size() || n < 0) return std::nullopt;
  return n;
}

}  // namespace

namespace {

// The entity a character of output stands for in the document, "" for none.
// `attribute` also escapes both quotes.
std::string_view markup_entity(char c, bool attribute) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return attribute ? "&apos;" : "";
    case '"': return attribute ? "&quot;" : "";
    default: return "";
  }
}

// One pass over the text, appended to `out`: outputs run to megabytes, and each
// replacement pass (or an escaped copy appended afterwards) would copy them again.
void append_markup(std::string& out, std::string_view text, bool attribute) {
  out.reserve(out.size() + text.size() + text.size() / 16);
  std::size_t plain = 0;  // start of the run of characters that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view entity = markup_entity(text[i], attribute);
    if (entity.empty()) continue;
    out.append(text.substr(plain, i - plain));
    out.append(entity);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

// The escapes of append_markup (outside attributes) made inside the text itself: it
// is lengthened by what the entities add and rewritten from its end, so an output as
// large as the output limit is never held twice.
void escape_output_in_place(std::string& text) {
  std::size_t added = 0;
  for (const char c : text) {
    const std::size_t n = markup_entity(c, false).size();
    if (n != 0) added += n - 1;
  }
  if (added == 0) return;
  std::size_t from = text.size();
  text.resize(text.size() + added);
  std::size_t to = text.size();
  while (from > 0) {
    const char c = text[--from];
    const std::string_view entity = markup_entity(c, false);
    if (entity.empty()) {
      text[--to] = c;
    } else {
      to -= entity.size();
      text.replace(to, entity.size(), entity);
    }
  }
}

}  // namespace

std::string escape_output(const std::string& text) {
  std::string out;
  append_markup(out, text, false);
  return out;
}

PollRun poll_run(const DeviceContext& c) {
  return {.outputpath = c.env.outputpath,
          .held_documents = c.env.held_documents ? &*c.env.held_documents : nullptr,
          .sink = &c.sink,
          .device = c.device,
          .log = &c.log,
          .pause = {}};
}

std::string escape_attribute(const std::string& text) {
  std::string out;
  append_markup(out, text, true);
  return out;
}

std::string file_name_safe(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), '/', '-');
  std::replace(s.begin(), s.end(), '\0', '-');
  return base::replace_control_chars(s);
}

std::string poll_device(const PollProfile& p, PollSession& session, const std::vector<std::string>& commands,
                        const PollRun& run) {
  Logger& log = *run.log;
  const bool controller1 = p.kind == PollKind::Wlc;
  const bool ap = p.kind == PollKind::Ap;
  if (!controller1) log.info(pad_right(p.log_name, 25) + ": " + pad_right(p.log_model, 20) + " - Collecting poller output");
  if (p.preamble) p.preamble();

  const std::string path = path_join({run.outputpath, p.file_name});
  // The device columns of the file's log lines.
  const std::string file_prefix = controller1 ? pad_right(p.log_name, 25) + ": "
                                              : pad_right(p.log_name, 25) + ": " + pad_right(p.log_model, 20) + " - ";
  log.debug(file_prefix + "Poller file output: " + path);

  const bool firstrun =
      run.held_documents ? !run.held_documents->count(p.file_name) : !holds_whole_document(path);
  std::string doc = p.opening;
  std::string devshell_sep;

  // Set when the device's deadline passed: the commands left are not sent, what was
  // collected is still written, and the device then counts as failed.
  bool deadline_passed = false;

  // A failed command is logged and counted, and its session opened again.
  auto command_failed = [&](const std::string& command, const std::exception& e) {
    log.critical(pad_right(p.log_name, 25) + ": " + pad_right(p.record_model, 20) + " - Error collecting command: '" +
                 command + "': " + e.what());
    run.sink->error(std::string(ap ? "AP cmd error: " : controller1 ? "WLC cmd error: " : "Nexar cmd error: ") +
                    e.what());
    try {
      session.reopen();
    } catch (const marrik::DeadlinePassed&) {
      deadline_passed = true;
    } catch (const std::exception& r) {
      log.critical(pad_right(p.log_name, 25) + ": " + pad_right(p.record_model, 20) +
                   " - Error restoring session post cmd failure: " + r.what());
    }
  };

  // `shown` is the command as the attribute gives it, where it differs from the text sent.
  auto record = [&](const std::string& command, const std::string& shown) {
    doc += "<cmd string='" + shown + "'>\n";
    std::string until = ap ? p.prompt + devshell_sep + "#" : p.prompt;
    std::string output;
    try {
      output = session.send(command, until, p.timeout);
    } catch (const marrik::DeadlinePassed& e) {
      output = "Error collecting command: " + command + " - " + e.what();
      deadline_passed = true;
    } catch (marrik::OutputLimitExceeded& e) {
      // What arrived up to the limit is kept, then the error. The session stopped in the
      // middle of the reply, so every kind opens it again, the first generation too.
      // The kept text, as large as the limit, becomes the document in its own buffer
      // (escaped there, the document so far put before it), which has room for that:
      // appending it to the document would hold it twice, for every device at once.
      std::string kept = e.take_kept();
      const bool ends_line = kept.empty() || kept.back() == '\n';
      escape_output_in_place(kept);
      kept.insert(0, doc);
      doc = std::move(kept);
      if (!ends_line) doc += '\n';
      output = "Error collecting command: " + command + " - " + e.what();
      command_failed(command, e);
    } catch (const std::exception& e) {
      output = "Error collecting command: " + command + " - " + e.what();
      if (!controller1) command_failed(command, e);
    }
    append_markup(doc, output, false);
    doc += "\n</cmd>\n\n";
  };

  for (const std::string& original : commands) {
    if (deadline_passed) break;
    std::string line = original;
    if (starts_with(line, "#")) continue;
    bool starred = false;
    if (starts_with(line, "*")) {
      if (!firstrun) continue;
      line = base::replace_all(line, "*", "");
      starred = true;
    }
    if (starts_with(line, "%pause%") && !(controller1 && starred)) {
      if (auto secs = pause_seconds(line)) {
        if (run.pause)
          run.pause(*secs);
        else
          marrik::DeviceDeadline::sleep_for(std::chrono::seconds(*secs));
      }
      continue;
    }
    if (ap && line.find("%apimage%") != std::string::npos) {
      if (!base::given(p.imagename))
        throw std::runtime_error("no image family known for model " + p.record_model + " (%apimage% in '" + line +
                                 "')");
      line = base::replace_all(line, "%apimage%", *p.imagename);
    }
    if (ap && starts_with(line, "%confirm%")) {
      auto words = base::split_words(line);
      if (words.size() >= 2) {
        session.send(words[1] + "\r", "[confirm]", 10);
        session.send("\r", "#", std::nullopt);
      }
      continue;
    }
    if (ap) {
      if (starts_with(line, "devshell"))
        devshell_sep = ":/" + p.username;
      else if (starts_with(line, "exit"))
        devshell_sep.clear();
    }
    if (controller1 && line.find("%apname%") != std::string::npos) {
      for (const std::string& name : p.ap_names) {
        if (deadline_passed) break;
        // The names are the controller's text; the operator's part of the line is not.
        std::string command = base::replace_all(line, "%apname%", name);
        log.debug(pad_right(p.log_name, 25) + ": AP command: " + name + " - " + command);
        record(command, base::replace_all(line, "%apname%", escape_attribute(name)));
      }
      continue;
    }
    record(line, line);
  }
  doc += "</run>\n\n";

  // The document is handed over, not copied: it may be as large as the output limit.
  PollDocument document{.path = path, .text = std::move(doc), .log_prefix = file_prefix};
  run.sink->document(run.device, document);
  doc = std::move(document.text);
  if (deadline_passed) throw marrik::DeadlinePassed();
  return doc;
}

}  // namespace kelvarro
