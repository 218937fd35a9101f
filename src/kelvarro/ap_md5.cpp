// The MD5 stage of the flash check: finds the active image folder from the boot path,
// has the AP compute the digest of every image file listed there and of the image and
// its companion, judges each digest against the fleet-learned database and queues one
// row per file for the MD5 report. Session failures are not handled here: they leave
// the whole flash check.
#include "kelvarro/ap_md5.hpp"
#include "kelvarro/device_names.hpp"

#include "kelvarro/md5_output.hpp"

namespace kelvarro {

Md5Verdict check_md5(ApContext& c, const std::string& full_file_name, const std::string& digest) {
  const std::string file_id = md5_file_id(c.ap->ap_family, full_file_name);
  const base::Text* expected = c.md5_db.md5_data.find(file_id);
  if (!expected || !base::given(*expected)) return {};
  if (digest == **expected) return {true, false};

  const std::string prefix = ap_prefix(*c.ap);
  c.log.warning(prefix + "MD5 mismatch detected on file '" + full_file_name + "': Got '" + digest +
                "', Expected '" + **expected + "'");
  c.error("AP MD5 checksum mismatch");
  // Only a digest that differs from a known one marks an empty file: an image that is
  // expected to be empty is simply good.
  if (digest != kMd5ZeroBytes) return {false, false};
  c.log.debug(prefix + "Detected zero bytes file '" + full_file_name + "'");
  c.error("AP MD5 zero bytes");
  return {false, true};
}

Md5Row get_md5(ApContext& c, const std::string& full_file_name) {
  const marrik::Ap& ap = *c.ap;
  const std::string prefix = ap_prefix(ap);
  const std::string reply = c.session->sendcommand("verify /md5 " + full_file_name);
  c.log.debug(prefix + "MD5 check - Checking file: " + full_file_name);

  const Md5Reading reading = parse_verify_md5(reply);
  Md5Row row{.ap_name = ap.hostname,
             .ap_type = ap.pn.value_or(""),  // an unknown part number is an empty field
             .ap_uptime = ap.uptime_days,
             .filename = md5_file_id(ap.ap_family, full_file_name),
             .md5_hash = reading.digest,
             .is_good = std::nullopt,
             .is_zero_bytes = std::nullopt,
             .md5_error = std::nullopt};
  if (reading.digest) {
    c.log.debug(prefix + "MD5 check - MD5 check result: " + reading.printed_file + " - " + *reading.digest);
    const Md5Verdict verdict = check_md5(c, full_file_name, *reading.digest);
    row.is_good = verdict.is_good;
    row.is_zero_bytes = verdict.is_zero_bytes;
  } else {
    c.log.info(prefix + "MD5 check - Failed checking file: " + full_file_name + " - " + reading.reason);
    row.md5_error = reading.reason;
  }
  return row;
}

std::optional<bool> ap_md5_getinfo(ApContext& c) {
  const std::string prefix = ap_prefix(*c.ap);
  bool md5_mismatch_found = false;

  // The empty command settles the prompt; its reply says nothing.
  c.session->sendcommand("");
  const std::string boot_reply = c.session->sendcommand("show boot | i BOOT");
  const auto image = parse_boot_image(boot_reply);
  if (!image) {
    c.log.warning(prefix + "MD5 check - Failure determining active VORSK image: " + boot_reply);
    c.error("MD5 check - Failure determining active VORSK image");
    return std::nullopt;
  }
  if (!sendable_file_name(c.log, c.sink, prefix, "Image file name", image->dir + image->file))
    return std::nullopt;
  c.log.debug(prefix + "MD5 check - Current AP image dir: " + image->dir);

  auto verify = [&](const std::string& name) {
    if (!sendable_file_name(c.log, c.sink, prefix, "Image file name", image->dir + name)) return;
    Md5Row row = get_md5(c, image->dir + name);
    if (row.is_good == false) md5_mismatch_found = true;
    c.sink.md5_row(c.device, std::move(row));
  };
  const std::string listing = c.session->sendcommand("dir " + image->dir + R"( | i \.bin|\.img)");
  for (const ListedFile& file : parse_image_listing(listing)) {
    if (!file.name) {
      c.log.debug(prefix + "MD5 check - Failure getting radio_fw/pwr_table info from: " + file.line);
      continue;
    }
    verify(*file.name);
  }
  // The image and its companion, even when the listing named them already.
  verify(image->file);
  verify(companion_image(image->file));
  return md5_mismatch_found;
}

}  // namespace kelvarro
