// What a Vorsk AP's flash check reads from the AP: the free space of its file systems
// ("show file systems") and the findings of one flash file-system check ("fsck
// flash:"). Pure; any thread. The flash check stage itself is in ap_fs_check.hpp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarro {

// One listed file system. A size or free token "-" reads as 0.
struct FileSystemSpace {
  long long size_bytes = 0;
  long long free_bytes = 0;
  long long free_pc = 0;  // free / size * 100 in double precision, truncated toward zero; 0 for size 0
  friend bool operator==(const FileSystemSpace&, const FileSystemSpace&) = default;
};

// Keyed by the listed name without its colons ("flash", "ram", "zflash", "nvram").
using FileSystems = std::map<std::string, FileSystemSpace>;

// Counts the lines (cut at line ends) that, with every "*" removed, are exactly five
// words (cut at runs of white space) whose fifth is "flash:", "ram:", "zflash:" or
// "nvram:"; size is the first word, free space the second. A later line with the same
// name replaces an earlier one. A size or free word that is neither "-" nor a decimal
// integer (optional sign, ASCII digits, within 64 bits) on a counted line throws
// std::invalid_argument, which fails the check.
FileSystems parse_ap_show_file_systems(std::string_view reply);

struct FsckChecksumError {
  std::string sector;
  std::string block;
  friend bool operator==(const FsckChecksumError&, const FsckChecksumError&) = default;
};

struct FsckInconsistentSector {
  std::string fileid;
  std::string parent_fileid;
  friend bool operator==(const FsckInconsistentSector&, const FsckInconsistentSector&) = default;
};

// The findings of one "fsck flash:" run. Each optional is absent until its line is
// seen; a later match replaces an earlier value. A number too long for 64 bits is not
// taken (its key keeps what it had): none of them decides anything.
struct FsckFlashOutput {
  std::vector<FsckChecksumError> checksum_errors;
  std::vector<FsckInconsistentSector> inconsistent_sector_list;
  bool fsck_error = false;                    // any error line: checksum, inconsistent sector list or abort
  std::optional<std::string> fsck_err_abort;  // the abort reason
  bool fsck_busy = false;                     // the abort reason holds "busy" (the key is present only when on)
  std::optional<long long> files, dirs;
  std::optional<long long> orph_files, orph_dirs;
  std::optional<long long> bytes_total, bytes_used, bytes_avail;
  std::optional<long long> fsck_time;  // seconds
  friend bool operator==(const FsckFlashOutput&, const FsckFlashOutput&) = default;
};

// Searches every line (cut at line ends) anywhere with each of the nine patterns in
// their order, so one line may match several.
FsckFlashOutput parse_ap_fsck_flash(std::string_view reply);

}  // namespace kelvarro
