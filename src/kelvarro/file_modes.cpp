// The folders a run makes; see file_modes.hpp.
#include "kelvarro/file_modes.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace kelvarro {

std::error_code make_data_folder(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {};
  if (::mkdir(path.c_str(), kDataFolderMode) == 0) return {};
  const int err = errno;
  // Another run may have made it a moment ago.
  if (err == EEXIST && std::filesystem::is_directory(path, ec)) return {};
  return {err, std::generic_category()};
}

std::error_code make_data_folders(const std::filesystem::path& path) {
  std::filesystem::path so_far;
  for (const auto& part : path) {
    if (part.empty()) continue;  // after a trailing "/"
    so_far /= part;
    if (std::error_code ec = make_data_folder(so_far)) return ec;
  }
  return {};
}

}  // namespace kelvarro
