// The event and core collection stage: find an AP's event logs, radio cores, core
// dumps and crash files, have the AP upload each one and delete it once the upload
// succeeded, and count what was found. Tillo APs upload by TFTP with their own command;
// Vorsk APs use the transfer operations of ap_transfer.hpp and, when anything was
// found, also send "show tech" and "show logg". Session failures are not handled here:
// they end the AP's work in the worker.
#include "kelvarro/ap_event.hpp"

#include "base/text.hpp"
#include "kelvarro/ap_kind.hpp"
#include "kelvarro/ap_stage.hpp"
#include "kelvarro/ap_transfer.hpp"
#include "kelvarro/device_names.hpp"
#include "kelvarro/dir_listing.hpp"
#include "kelvarro/escape_ansi.hpp"

namespace kelvarro {

namespace {

using base::contains;

void tillo_events(ApContext& c) {
  const marrik::Ap& ap = *c.ap;
  marrik::ApSession& session = *c.session;
  const std::string prefix = ap_prefix(ap);
  const std::string prompt = ap.hostname + "#";

  const std::string reply = session.sendcommand("show flash cores");
  c.log.info(prefix + "Checking event/core (TILLO)");
  for (const std::string& line : base::split_lines(reply)) {
    // The AP's prompt (the closing one, or one before the echoed command) is never a
    // file, whatever the AP's name holds ("hall-ap#", "core-7#").
    if (base::lstrip(line).starts_with(prompt)) continue;
    const TilloCore kind = classify_tillo_core(line);
    if (kind == TilloCore::none) continue;
    const std::string file = tillo_core_file_name(line, ap.hostname);
    if (!sendable_file_name(c.log, c.sink, prefix, "Core file name", file)) continue;
    switch (kind) {
      case TilloCore::radio_core:
        c.count("rcore_found");
        c.log.debug(prefix + "Radio event/core file: " + line + " == " + file);
        c.log.warning(prefix + "Found radio event/core (TILLO) - " + file);
        break;
      case TilloCore::ap_core:
        c.count("apcore_found");
        c.log.debug(prefix + "AP core file: " + line + " == " + file);
        c.log.warning(prefix + "Found AP core (TILLO) - " + file);
        break;
      default:
        c.count("ap_core_found");
        c.log.warning(prefix + "Found ap coredump (TILLO) - " + file);
        break;
    }
    if (file.empty()) continue;

    const std::string answer = session.sendcommand(
        "copy cores " + file + " tftp " + c.settings.tftp_addr + "/" + c.settings.tftp_path + "/", prompt);
    if (contains(answer, "Error")) {
      c.log.critical(prefix + "Error uploading event/core (TILLO) - " + file);
      c.error("Error uploading event/core (TILLO)");
      c.log.debug(prefix + "Detailed upload result - " + answer);
    } else if (contains(answer, "timeout")) {
      c.log.critical(prefix + "Error uploading event/core (TILLO) (timeout) - " + file);
      c.error("Timeout uploading event/core (TILLO)");
      c.log.debug(prefix + "Detailed upload result - " + answer);
    } else {
      // Only an uploaded file leaves the AP; a failed one is found again next run.
      c.log.info(prefix + "Success uploading event/core (TILLO) - Deleting file - " + file);
      session.sendcommand("delete cores " + file, "?");
      session.sendcommand("y", "#");
    }
  }
}

void vorsk_events(ApContext& c) {
  const marrik::Ap& ap = *c.ap;
  const std::string prefix = ap_prefix(ap);

  c.log.info(prefix + "Checking event/core (VORSK)");
  const std::string reply = c.session->sendcommand("dir flash:");
  bool eventfilepresent = false;
  for (const std::string& line : base::split_lines(reply)) {
    const auto file = dir_file_name(line);
    if (!file) continue;
    if (classify_vorsk_flash_file(*file) != VorskFlashFile::none &&
        !sendable_file_name(c.log, c.sink, prefix, "Flash file name", *file))
      continue;
    const char* counter = nullptr;
    const char* found = nullptr;
    switch (classify_vorsk_flash_file(*file)) {
      case VorskFlashFile::event:
        counter = "event_found", found = "Found event (VORSK) - ";
        break;
      case VorskFlashFile::radio_core:
        counter = "rcore_found", found = "Found radio core (VORSK) - ";
        break;
      case VorskFlashFile::sensord_crash:
        counter = "sensord_crash", found = "Found sensord crash (VORSK) - ";
        break;
      case VorskFlashFile::none:
        continue;
    }
    c.count(counter);
    eventfilepresent = true;  // whether or not the upload succeeds
    const std::string result = ap_vorsk_uploadfile(c, *file);
    c.log.warning(prefix + found + *file + " - " + result);
  }
  // The AP's state around the files, once per AP however many were found.
  if (eventfilepresent) {
    ap_vorsk_cmdredirect(c, "show tech");
    ap_vorsk_cmdredirect(c, "show logg");
  }
}

}  // namespace

TilloCore classify_tillo_core(std::string_view line) {
  if (contains(line, "core-radio")) return TilloCore::radio_core;
  if (contains(line, "core-")) return TilloCore::ap_core;
  if (contains(line, "all")) return TilloCore::core_dump;
  return TilloCore::none;
}

std::string tillo_core_file_name(std::string_view line, std::string_view hostname) {
  const std::size_t at = line.find(hostname);
  if (at != std::string_view::npos && at > 0) {
    const std::size_t tgz = line.find(".tgz", at);
    if (tgz != std::string_view::npos) return std::string(line.substr(at, tgz + 4 - at));
  }
  const std::vector<std::string> words = base::split_words(line);
  return words.empty() ? std::string() : escape_ansi(words.back());
}

VorskFlashFile classify_vorsk_flash_file(std::string_view name) {
  if (contains(name, "event.r")) return VorskFlashFile::event;
  if (contains(name, "rcore")) return VorskFlashFile::radio_core;
  if (contains(name, "sensord_crash")) return VorskFlashFile::sensord_crash;
  return VorskFlashFile::none;
}

void ap_event(ApContext& c) {
  c.log.info(ap_prefix(*c.ap) + "Collecting event output");
  if (ap_kind(c.ap->aptype).event_flow == ApFlow::tillo)
    tillo_events(c);
  else
    vorsk_events(c);
}

}  // namespace kelvarro
