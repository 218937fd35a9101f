// Copies the packaged default files into the working folder for a user who has none
// yet, then ends the program.
#include <filesystem>
#include <iostream>

#include "kelvarro/kelvarro.hpp"
#include "kelvarro/resources.hpp"
#include "kelvarro/startup_error.hpp"

namespace kelvarro {

void generate_configs() {
  static const char* const files[] = {"config.ini",        "cmdlist_wlc.txt",       "cmdlist_nexar.txt",
                                      "cmdlist_vorsk.txt", "cmdlist_tillo.txt",     "cmdlist_tillo_qca.txt",
                                      "cmdlist_tillo_bcm.txt", "aplist.csv"};
  std::cout << "Creating local copy of default config files...\n";
  try {
    for (const char* name : files) {
      std::string source = packaged_file(name);
      std::cout << "Copying: " << source << " -> .\n" << std::flush;
      std::filesystem::copy_file(source, std::filesystem::path(".") / name,
                                 std::filesystem::copy_options::overwrite_existing);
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
