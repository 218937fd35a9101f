// Copies the packaged default files into the working folder for a user who has none
// yet, then ends the program. A file that is already there is the user's own (an
// edited config.ini, a tuned command list) and is kept as it is.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "base/fd_io.hpp"
#include "base/unique_fd.hpp"
#include "kelvarro/durable_file.hpp"
#include "kelvarro/kelvarro.hpp"
#include "kelvarro/resources.hpp"
#include "kelvarro/startup_error.hpp"

namespace kelvarro {
namespace {

enum class CopyOutcome { Copied, Kept };

// Creates `target` with `mode` (the umask still applies) and the source's bytes. The
// file is created exclusively, so an existing one is never written to, whatever
// appeared there since it was looked at; an existing regular file (or a link to one)
// is kept, anything else in the way is a failed copy.
CopyOutcome copy_unless_present(const std::string& source, const std::string& target, mode_t mode) {
  std::string text;
  try {
    text = read_whole(source);
  } catch (const FileFailure& e) {
    throw std::runtime_error("cannot read " + source + ": " + e.what());
  }
  base::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) {
    const int error = errno;
    struct stat st{};
    if (error == EEXIST && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return CopyOutcome::Kept;
    throw std::runtime_error("cannot create " + target + ": " + std::strerror(error));
  }
  if (!base::write_all(fd.get(), text)) throw std::runtime_error("cannot write " + target + ": " + std::strerror(errno));
  if (::close(fd.release()) != 0) throw std::runtime_error("cannot write " + target + ": " + std::strerror(errno));
  return CopyOutcome::Copied;
}

}  // namespace

void generate_configs() {
  static const char* const files[] = {"config.ini",        "cmdlist_wlc.txt",       "cmdlist_nexar.txt",
                                      "cmdlist_vorsk.txt", "cmdlist_tillo.txt",     "cmdlist_tillo_qca.txt",
                                      "cmdlist_tillo_bcm.txt", "aplist.csv"};
  std::cout << "Creating local copy of default config files...\n";
  try {
    for (const std::string name : files) {
      std::string source = packaged_file(name);
      // The settings file holds passwords: only its owner may read it.
      const mode_t mode = name == "config.ini" ? 0600 : 0644;
      if (copy_unless_present(source, name, mode) == CopyOutcome::Kept) {
        std::cout << "Kept existing " << name << "\n" << std::flush;
        continue;
      }
      std::cout << "Copying: " << source << " -> .\n" << std::flush;
    }
    std::cout << "Copied standard config to local path.\n"
              << "Apply custom config and re-run without the --generate-configs option.\n";
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << "ERROR: copy of standard config to local path failed: " << e.what() << "\n" << std::flush;
    throw ProgramExit(1);
  }
  std::cout << std::flush;
  throw ProgramExit(0);
}

}  // namespace kelvarro
