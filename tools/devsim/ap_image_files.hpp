// The bytes of the files in an AP's active image directory and their MD5 digests.
// A file's bytes are its fleet "content", or "<image_dir>/<name>:" repeated and cut
// to its size, so APs running the same image hold the same files and their digests
// agree; the faults change the bytes the way a damaged flash would, and the digest
// is then computed over the changed bytes.
#pragma once

#include <string>

#include "tools/devsim/ap_data.hpp"

namespace devsim {

// The size the file has under `fault`: 0 when "empty", else its own.
long long image_file_size(const ApImageFile& file, Md5Fault fault);

// The file's bytes under `fault`: "empty" has none, "corrupt" has its middle byte
// changed; every other fault leaves them as they are.
std::string image_file_content(const std::string& image_dir, const ApImageFile& file, Md5Fault fault);

// The MD5 (32 lower-case hex digits) of image_file_content, computed without holding
// the whole file in memory and remembered for alike files, since a default image
// file is tens of megabytes and a large fleet holds many copies.
std::string image_file_md5(const std::string& image_dir, const ApImageFile& file, Md5Fault fault);

}  // namespace devsim
