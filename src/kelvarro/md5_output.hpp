// What a Vorsk AP's replies to the MD5 stage mean: the boot path naming the active
// image, the listing of the image folder, the answer of "verify /md5", and the file id
// under which a file's expected digest is kept. Pure functions, shared by any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace kelvarro {

// The MD5 digest of empty input: a file that reads as empty gives this.
inline constexpr std::string_view kMd5ZeroBytes = "d41d8cd98f00b204e9800998ecf8427e";

// The active image from the reply of "show boot | i BOOT".
struct BootImage {
  std::string dir;   // "flash:/<folder>/", ending in "/"
  std::string file;  // the image file name inside it
};
std::optional<BootImage> parse_boot_image(std::string_view reply);

// The image's companion file: every "mx" of the image's name becomes "xx" (so a name
// without "mx" is its own companion).
std::string companion_image(std::string_view image_file);

// The listed file names of the reply of "dir <folder> | i ...": every line but the
// first (the echoed command) and the last (the prompt), each the line's last word; a
// line without any word gives an absent name, carrying the line for the log.
struct ListedFile {
  base::Text name;
  std::string line;
};
std::vector<ListedFile> parse_image_listing(std::string_view reply);

// The answer of "verify /md5 <file>": the digest with the file as the AP printed it, or
// no digest and the AP's reason ("unknown reason" when it gave none).
struct Md5Reading {
  base::Text digest;
  std::string printed_file;  // with a digest
  std::string reason;        // without one
};
Md5Reading parse_verify_md5(std::string_view reply);

// The database key of a file: the AP's family word ("None" when unknown), "_", and the
// full file name.
std::string md5_file_id(const base::Text& ap_family, std::string_view full_file_name);

}  // namespace kelvarro
