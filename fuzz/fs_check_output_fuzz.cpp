// The flash check's readers: "show file systems" (which throws std::invalid_argument
// for an unreadable number on a counted line) and "fsck flash:".
#include <cstdint>
#include <stdexcept>

#include "fuzz_input.hpp"
#include "kelvarro/fs_check_output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  try {
    for (const auto& [name, fs] : kelvarro::parse_ap_show_file_systems(text)) {
      fuzz::check(name == "flash" || name == "ram" || name == "zflash" || name == "nvram");
      if (fs.size_bytes == 0) fuzz::check(fs.free_pc == 0);
    }
  } catch (const std::invalid_argument&) {
  }
  const kelvarro::FsckFlashOutput out = kelvarro::parse_ap_fsck_flash(text);
  if (!out.checksum_errors.empty() || !out.inconsistent_sector_list.empty() || out.fsck_err_abort)
    fuzz::check(out.fsck_error);
  if (out.fsck_busy) fuzz::check(out.fsck_err_abort.has_value());
  return 0;
}
