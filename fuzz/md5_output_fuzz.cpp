// The MD5 stage's readers: the boot path, the image listing and the "verify /md5"
// answer, with the companion name and database key of what they find.
#include <cstdint>

#include "fuzz_input.hpp"
#include "kelvarro/md5_output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto boot = kelvarro::parse_boot_image(text)) {
    fuzz::check(boot->dir.starts_with("flash:/") && boot->dir.ends_with("/"));
    const std::string companion = kelvarro::companion_image(boot->file);
    fuzz::check(companion.size() == boot->file.size());
    (void)kelvarro::md5_file_id(std::nullopt, boot->dir + boot->file);
  }
  for (const kelvarro::ListedFile& f : kelvarro::parse_image_listing(text)) {
    if (f.name) fuzz::check(!f.name->empty());
  }
  const kelvarro::Md5Reading md5 = kelvarro::parse_verify_md5(text);
  if (md5.digest) {
    (void)kelvarro::md5_file_id(std::string("vorsk"), md5.printed_file);
  } else {
    fuzz::check(!md5.reason.empty());
  }
  return 0;
}
