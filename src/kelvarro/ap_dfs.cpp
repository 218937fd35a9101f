// The DFS trace stage: look the AP's model up in the RAM mapping, find its SBC traces
// (Vorsk-flow APs also lose the RAM files the mapping does not keep), have the AP
// upload the traces to the TFTP server, clear the uploaded files from RAM and re-arm
// the tracing with the trace-command list of the AP's flow.
//
// Two flows: APs of type "tillo" list and upload their traces with the spectrum test
// command; every other type (the Tillo radio-chip types too) works on its RAM file
// system. Collection fails the AP as any session failure does; the upload and the
// clean-up are guarded, so a failed upload never keeps the tracing from being re-armed;
// the re-arming is guarded only against failures of the SSH connection itself.
#include "kelvarro/ap_dfs.hpp"

#include "base/text.hpp"
#include "kelvarro/ap_kind.hpp"
#include "kelvarro/ap_stage.hpp"
#include "kelvarro/device_names.hpp"
#include "kelvarro/dir_listing.hpp"
#include "marrik/device_deadline.hpp"
#include "marrik/ssh.hpp"

namespace kelvarro {

namespace {

using base::contains;

// The stage's state for one AP.
struct DfsState {
  const std::vector<std::string>& filelist;
  bool dfstracepresent = false;
  std::optional<std::string> uploadcommand_base{};  // Tillo: what "copy cores" offered
  bool uploadsuccess = false;                       // Vorsk: the archive was uploaded
};

class DfsStage {
 public:
  DfsStage(ApContext& c, const std::vector<std::string>& filelist)
      : c_(c), ap_(*c.ap), prefix_(ap_prefix(ap_)), tillo_(ap_kind(ap_.aptype).dfs_flow == ApFlow::tillo), st_{.filelist = filelist} {}

  void run() {
    if (tillo_)
      collect_tillo();
    else
      collect_vorsk();

    if (st_.dfstracepresent) {
      c_.count("ap_dfs_count");
      try {
        if (tillo_)
          upload_tillo();
        else
          upload_vorsk();
      } catch (const marrik::DeadlinePassed&) {
        throw;  // the AP's time is up: nothing more can be sent
      } catch (const std::exception& e) {
        c_.count("ap_dfs_upload_fail");
        c_.log.critical(prefix_ + "Error uploading DFS traces. " + e.what());
        c_.error("Error uploading DFS trace (VORSK)");  // one key for both flows
      }
    }

    if (st_.uploadsuccess) {
      try {
        clean_up_after_upload();
      } catch (const marrik::DeadlinePassed&) {
        throw;
      } catch (const std::exception& e) {
        c_.log.critical(prefix_ + "Error deleting files (post-upload) - " + e.what());
        c_.error("Error deleting AP file (VORSK)");
      }
    }

    try {
      if (tillo_)
        enable_tillo();
      else
        enable_vorsk();
    } catch (const marrik::SshError& e) {
      c_.log.critical(prefix_ + "Error enabling DFS traces (" + e.what() + ")");
      c_.error("Error enabling DFS trace (VORSK)");  // one key for both flows
    }
  }

 private:
  std::string send(const std::string& command, const std::string& until = "#",
                   std::optional<long> timeout = std::nullopt) {
    return c_.session->sendcommand(command, until, timeout);
  }

  std::string prompt() const { return ap_.hostname + "#"; }

  // The upload commands carry what the AP offered and its part number.
  void refuse_control_chars(const std::string& command) const {
    if (base::has_control_char(command))
      fail("the upload command holds control characters: " + base::replace_control_chars(command));
  }

  bool sendable(const std::string& name) {
    return sendable_file_name(c_.log, c_.sink, prefix_, "RAM file name", name);
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw marrik::DeviceError("AP " + ap_.hostname + ": " + what, ap_.hostname);
  }

  void collect_tillo() {
    for (const std::string& line : base::split_lines(send("test spectrum collect all"))) {
      if (contains(line, "sbc")) {
        st_.dfstracepresent = true;
        c_.log.warning(prefix_ + "Found SBC trace (TILLO) - " + line);
      }
      if (contains(line, "copy cores")) {
        auto offered = offered_upload_command(line);
        if (!offered) fail("the upload command offered by \"test spectrum collect all\" is not quoted: " + line);
        st_.uploadcommand_base = std::move(*offered);
      }
    }
  }

  void collect_vorsk() {
    for (const std::string& line : base::split_lines(send("dir ram:"))) {
      const auto name = dir_file_name(line);
      if (!name) continue;
      switch (classify_ram_file(*name, st_.filelist)) {
        case RamFile::keep:
          break;
        case RamFile::trace:
          st_.dfstracepresent = true;
          c_.log.warning(prefix_ + "Found SBC trace: " + *name);
          break;
        case RamFile::remove:
          if (!sendable(*name)) break;
          c_.log.debug(prefix_ + "Deleting file " + *name);
          try {
            send("del ram:/" + *name + "\r\r");
          } catch (const marrik::DeadlinePassed&) {
            throw;
          } catch (const std::exception& e) {
            // One file that cannot be deleted does not stop the others.
            c_.log.critical(prefix_ + "Error deleting file " + *name + " - " + e.what());
            c_.error("Error deleting AP file");
          }
          break;
      }
    }
  }

  void upload_tillo() {
    const RunSettings& s = c_.settings;
    const std::string trace =
        tillo_trace_file_name(c_.env.current_time_str, ap_.hostname_sanitized, base::show(ap_.pn));
    if (!st_.uploadcommand_base) fail("\"test spectrum collect all\" offered no upload command");
    const std::string command = tillo_upload_command(*st_.uploadcommand_base, s.tftp_addr, s.tftp_path, trace);
    refuse_control_chars(command);
    c_.log.warning(prefix_ + "Uploading traces (TILLO) - " + command);
    const std::string reply = send(command, prompt());
    c_.log.debug(prefix_ + "Upload trace result (TILLO) - " + reply);
    if (contains(reply, "Error")) {
      c_.count("ap_dfs_upload_fail");
      c_.log.critical(prefix_ + "Error uploading DFS trace (TILLO) - " + trace);
      c_.error("Error uploading DFS trace (TILLO)");
    } else if (contains(reply, "timeout")) {
      c_.count("ap_dfs_upload_fail");
      c_.log.critical(prefix_ + "Error uploading DFS trace (TILLO) (timeout) - " + trace);
      c_.error("Timeout uploading DFS trace (TILLO)");
    } else {
      c_.count("ap_dfs_upload");
      c_.sink.upload(c_.device, trace);
    }
  }

  void upload_vorsk() {
    const RunSettings& s = c_.settings;
    // The AP's state goes into RAM, so the archive holds it beside the traces.
    send("show tech | redirect ram:showtech.log");
    send("show logg | redirect ram:showlog.log");
    const std::string command = vorsk_upload_command(s.tftp_addr, s.tftp_path, c_.env.current_time_str,
                                                     ap_.hostname_sanitized, base::show(ap_.pn));
    refuse_control_chars(command);
    c_.log.warning(prefix_ + "Uploading traces - " + command);
    send("debug capwap con cli", "#", s.ap_timeout);
    const std::string reply = send(command);
    if (contains(reply, "Error")) {
      c_.count("ap_dfs_upload_fail");
      c_.log.critical(prefix_ + "Upload failed (" + upload_failure_reason(reply) + ")");
    } else {
      st_.uploadsuccess = true;
      c_.count("ap_dfs_upload");
      c_.sink.upload(c_.device, vorsk_trace_file_name(c_.env.current_time_str, ap_.hostname_sanitized,
                                                      base::show(ap_.pn)));
      c_.log.info(prefix_ + "Upload success");
    }
  }

  void clean_up_after_upload() {
    send("show clock");
    const std::string listing = send("dir ram:");
    c_.log.debug(prefix_ + "Post-upload cleanup");
    for (const std::string& line : base::split_lines(listing)) {
      const auto name = dir_file_name(line);
      if (!name || keep_after_upload(*name, st_.filelist) || !sendable(*name)) continue;
      c_.log.debug(prefix_ + "Deleting file " + *name + " (post-upload)");
      send("del ram:/" + *name + "\r\r");
    }
  }

  // Each list entry keeps its line end as read; the AP takes blank entries too.
  void enable_tillo() {
    const auto& commands = c_.env.dfs_tracecmds_tillo;
    if (commands.empty()) return;
    c_.log.info(prefix_ + "Enabling DFS traces (TILLO)");
    for (const std::string& entry : commands) {
      if (contains(entry, "test"))
        send(entry + "\r", "unit 1");
      else if (contains(entry, "end"))
        send(entry, prompt());
      else
        send(entry + "\r", "");
    }
    send("", "#");
  }

  void enable_vorsk() {
    const auto& commands = c_.env.dfs_tracecmds_vorsk;
    if (commands.empty()) return;
    c_.log.info(prefix_ + "Enabling DFS traces (VORSK)");
    for (const std::string& entry : commands) send(entry + "\r\r\r\r\r", "");
    send("show time\r", "#");
  }

  ApContext& c_;
  const marrik::Ap& ap_;
  const std::string prefix_;
  const bool tillo_;
  DfsState st_;
};

}  // namespace

const std::vector<std::string>* ram_file_list(const RamMapping& mapping, std::string_view pn) {
  const std::vector<std::string>* found = nullptr;
  for (const auto& [key, files] : mapping)
    if (contains(pn, base::to_upper(key))) found = &files;
  return found;
}

RamFile classify_ram_file(std::string_view name, const std::vector<std::string>& filelist) {
  for (const std::string& kept : filelist)
    if (name == kept) return RamFile::keep;
  if (contains(name, "sbc")) return RamFile::trace;
  if (contains(name, "deLog")) return RamFile::keep;
  return RamFile::remove;
}

bool keep_after_upload(std::string_view name, const std::vector<std::string>& filelist) {
  for (const std::string& kept : filelist)
    if (name == kept) return true;
  return contains(name, "deLog");
}

std::optional<std::string> offered_upload_command(std::string_view line) {
  const std::size_t first = line.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(first + 1);
  return std::string(rest.substr(0, rest.find('\'')));
}

std::string tillo_trace_file_name(std::string_view time_str, std::string_view hostname_sanitized, std::string_view pn) {
  return std::string(time_str) + "-" + std::string(hostname_sanitized) + "_" + std::string(pn) + ".tgz";
}

std::string tillo_upload_command(std::string_view offered, std::string_view tftp_addr, std::string_view tftp_path,
                                 std::string_view trace_file) {
  return base::replace_all(
      offered, "...", "tftp: " + std::string(tftp_addr) + "/" + std::string(tftp_path) + "/" + std::string(trace_file));
}

std::string vorsk_upload_command(std::string_view tftp_addr, std::string_view tftp_path, std::string_view time_str,
                                 std::string_view hostname_sanitized, std::string_view pn) {
  return "archive tar /create tftp://" + std::string(tftp_addr) + "/" + std::string(tftp_path) + "/" +
         vorsk_trace_file_name(time_str, hostname_sanitized, pn) + " ram:";
}

std::string vorsk_trace_file_name(std::string_view time_str, std::string_view hostname_sanitized, std::string_view pn) {
  return std::string(time_str) + "-" + std::string(hostname_sanitized) + "_" + std::string(pn) + ".tar";
}

std::string upload_failure_reason(std::string_view reply) {
  const std::size_t open = reply.rfind('(');
  if (open == std::string_view::npos) return std::string(reply);
  const std::string_view rest = reply.substr(open + 1);
  return std::string(rest.substr(0, rest.find(')')));
}

void ap_dfs(ApContext& c) {
  const marrik::Ap& ap = *c.ap;
  c.log.info(ap_prefix(ap) + "Processing DFS traces");
  const std::vector<std::string>* filelist = ram_file_list(c.env.ram_mapping, ap.pn.value_or(""));
  if (!filelist) {
    c.log.info(ap_prefix(ap) + "DFS traces not supported on this AP model");
    return;
  }
  DfsStage(c, *filelist).run();
}

}  // namespace kelvarro
