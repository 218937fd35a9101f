// The poll of one device; see poll.hpp.
#include "kelvarro/poll.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "kelvarro/path_join.hpp"
#include "marrik/text.hpp"

namespace kelvarro {
namespace {

using marrik::pad_right;

bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

// The last blank-separated word as a whole number of seconds, if it is one.
std::optional<long> pause_seconds(const std::string& line) {
  auto words = marrik::split_words(line);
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

// Writes the whole text or throws, naming the file.
void write_all(std::FILE* f, const std::string& path, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0) {
    std::error_code ec(errno, std::generic_category());
    std::fclose(f);
    throw std::runtime_error("cannot write " + path + ": " + ec.message());
  }
}

void write_document(const std::string& path, const std::string& doc, bool time_stamped) {
  if (time_stamped) {
    // The final name appears only complete: write aside, then rename.
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + tmp + ": " + std::error_code(errno, std::generic_category()).message());
    write_all(f, tmp, doc);
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + tmp);
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) throw std::runtime_error("cannot rename " + tmp + " to " + path + ": " + ec.message());
  } else {
    // Earlier documents of the day are only ever appended to.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) throw std::runtime_error("cannot open " + path + ": " + std::error_code(errno, std::generic_category()).message());
    write_all(f, path, doc);
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace

std::string escape_output(const std::string& text) {
  std::string s = marrik::replace_all(text, "&", "&amp;");
  s = marrik::replace_all(s, "<", "&lt;");
  return marrik::replace_all(s, ">", "&gt;");
}

std::string poll_device(const PollProfile& p, PollSession& session, const std::vector<std::string>& commands,
                        const PollRun& run) {
  Logger& log = *run.log;
  const bool controller1 = p.kind == PollKind::Wlc;
  const bool ap = p.kind == PollKind::Ap;
  if (!controller1) log.info(pad_right(p.log_name, 25) + ": " + pad_right(p.log_model, 20) + " - Collecting poller output");
  if (p.preamble) p.preamble();

  const std::string path = path_join({run.outputpath, p.file_name});
  if (controller1)
    log.debug(pad_right(p.log_name, 25) + ": Poller file output: " + path);
  else
    log.debug(pad_right(p.log_name, 25) + ": " + pad_right(p.log_model, 20) + " - Poller file output: " + path);

  const bool firstrun = !std::filesystem::exists(path);
  std::string doc = p.opening;
  std::string devshell_sep;

  auto record = [&](const std::string& command) {
    doc += "<cmd string='" + command + "'>\n";
    std::string until = ap ? p.prompt + devshell_sep + "#" : p.prompt;
    std::string output;
    try {
      output = session.send(command, until, p.timeout);
    } catch (const std::exception& e) {
      output = "Error collecting command: " + command + " - " + e.what();
      if (!controller1) {
        log.critical(pad_right(p.log_name, 25) + ": " + pad_right(p.record_model, 20) +
                     " - Error collecting command: '" + command + "': " + e.what());
        run.error_stats->add(std::string(ap ? "AP cmd error: " : "Nexar cmd error: ") + e.what());
        try {
          session.reopen();
        } catch (const std::exception& r) {
          log.critical(pad_right(p.log_name, 25) + ": " + pad_right(p.record_model, 20) +
                       " - Error restoring session post cmd failure: " + r.what());
        }
      }
    }
    doc += escape_output(output);
    doc += "\n</cmd>\n\n";
  };

  for (const std::string& original : commands) {
    std::string line = original;
    if (starts_with(line, "#")) continue;
    bool starred = false;
    if (starts_with(line, "*")) {
      if (!firstrun) continue;
      line = marrik::replace_all(line, "*", "");
      starred = true;
    }
    if (starts_with(line, "%pause%") && !(controller1 && starred)) {
      if (auto secs = pause_seconds(line)) {
        if (run.pause)
          run.pause(*secs);
        else
          std::this_thread::sleep_for(std::chrono::seconds(*secs));
      }
      continue;
    }
    if (ap && line.find("%apimage%") != std::string::npos) {
      if (!marrik::given(p.imagename))
        throw std::runtime_error("no image family known for model " + p.record_model + " (%apimage% in '" + line +
                                 "')");
      line = marrik::replace_all(line, "%apimage%", *p.imagename);
    }
    if (ap && starts_with(line, "%confirm%")) {
      auto words = marrik::split_words(line);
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
        std::string command = marrik::replace_all(line, "%apname%", name);
        log.debug(pad_right(p.log_name, 25) + ": AP command: " + name + " - " + command);
        record(command);
      }
      continue;
    }
    record(line);
  }
  doc += "</run>\n\n";

  if (run.textfile_out) write_document(path, doc, run.file_timestamp);
  if (run.dx_enable && run.q_dx) run.q_dx->put({path, doc});
  return doc;
}

}  // namespace kelvarro
