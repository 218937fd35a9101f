// Packaged file lookup; see resources.hpp.
#include "kelvarro/resources.hpp"

#include <system_error>

#ifndef KELVARRO_RESOURCE_SUBDIR
// Taken relative to the install prefix; the build may define another value beforehand.
#define KELVARRO_RESOURCE_SUBDIR "share/kelvarro"
#endif

namespace kelvarro {

std::filesystem::path packaged_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without the link the result is a relative path, which resolves against the working directory.
  if (ec) return std::filesystem::path(KELVARRO_RESOURCE_SUBDIR);
  // <prefix>/bin/kelvarro -> <prefix>/share/kelvarro
  return (exe.parent_path().parent_path() / KELVARRO_RESOURCE_SUBDIR).lexically_normal();
}

// Joins by path rules, so an absolute name would replace the folder instead of being appended to
// it.
std::string packaged_file(const std::string& name) { return (packaged_dir() / name).string(); }

}  // namespace kelvarro
