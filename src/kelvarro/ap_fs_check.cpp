// The flash check stage of a Vorsk AP: the flash's free space, up to four fsck runs to
// see whether their errors clear, the MD5 digests of the active image (ap_md5.cpp),
// the flash-issue decision, the image re-download when asked for, and one record to the
// file-system report's queue. No guard of its own: a failure of the session, of the MD5
// stage or of reading the free space leaves the check without a record, and the worker
// counts the AP as failed.
#include "kelvarro/ap_fs_check.hpp"

#include <thread>

#include "kelvarro/fs_check_output.hpp"
#include "marrik/device_deadline.hpp"

namespace kelvarro {

FsckRuns ap_run_fsck(ApContext& c, int tries) {
  const std::string pre = ap_prefix(*c.ap);
  FsckRuns r;
  bool failed = false;
  for (int run = 0; run < tries; ++run) {
    const FsckFlashOutput out = parse_ap_fsck_flash(c.session->sendcommand("fsck flash:"));
    if (out.fsck_error && !failed) {
      failed = true;
      ++r.fsck_attempts;
      c.log.critical(pre + "Fsck error.");
      c.error("FSCK errors");
      // Only the first failing run is asked whether the flash was busy.
      if (out.fsck_busy) {
        c.log.critical(pre + "Flash busy - stop checks.");
        c.error("Flash busy");
        r.fsck_busy = true;
        failed = false;
        break;
      }
    } else if (!out.fsck_error && failed) {
      r.fsck_recovered = true;
      c.log.warning(pre + "Fsck recovered in " + std::to_string(r.fsck_attempts) + " attempt(s)");
      c.error("Recovered FSCK errors");
      break;
    } else if (out.fsck_error) {
      c.log.critical(pre + "Fsck still failed after " + std::to_string(r.fsck_attempts) + " recover attempt(s).");
      ++r.fsck_attempts;
    } else {
      break;  // clean from the start
    }
    c.fsck_pause(kFsckPause);
  }
  if (failed && !r.fsck_recovered) {
    c.log.critical(pre + "Fsck errors not recovered after " + std::to_string(r.fsck_attempts) + " attempts.");
    c.error("Non recovered FSCK errors");
  }
  r.fsck_fail = failed;
  return r;
}

void ap_recover_fs(ApContext& c) {
  c.log.info(ap_prefix(*c.ap) + "Initiating AP image download (fsck recover).");
  c.session->sendcommand("test capwap image capwap");
  c.error("AP FSCK recover");
}

void ap_check_fs(ApContext& c) {
  const marrik::Ap& ap = *c.ap;
  const std::string pre = ap_prefix(ap);
  FsckResult r;  // the findings start absent
  r.ap_name = ap.hostname;
  r.ap_type = ap.pn.value_or("");
  r.ap_uptime = ap.uptime_days;
  r.ap_vorsk_ver = ap.vorsk_version;

  const FileSystems fs = parse_ap_show_file_systems(c.session->sendcommand("show file systems"));
  if (auto flash = fs.find("flash"); flash != fs.end()) r.fs_free_bytes = flash->second.free_bytes;
  if (r.fs_free_bytes) {
    r.fs_zero_size = *r.fs_free_bytes == 0;
    if (*r.fs_zero_size) c.log.critical(pre + "Flash inaccessible, reboot this AP to recover it.");
  }

  // No flash line at all is no reason to skip the runs.
  if (!r.fs_zero_size.value_or(false)) {
    c.log.debug(pre + "Executing extra flash checks as the flash is accessible.");
    const FsckRuns runs = ap_run_fsck(c);
    r.fsck_fail = runs.fsck_fail;
    r.fsck_attempts = runs.fsck_attempts;
    r.fsck_recovered = runs.fsck_recovered;
    r.fsck_busy = runs.fsck_busy;
    r.md5_fail = ap_md5_getinfo(c);
  }

  r.flash_issue = r.fs_zero_size.value_or(false) || r.fsck_fail.value_or(false) || r.md5_fail.value_or(false);
  if (c.settings.ap_fs_recover && r.flash_issue) {
    r.rcv_trigger = true;
    ap_recover_fs(c);
  }
  c.sink.fs_row(c.device, std::move(r));
}

}  // namespace kelvarro
