// Finds the packaged default files (settings, command lists, AP list, AP mapping,
// DFS trace commands) by file name. They sit in share/kelvarro beside the program's
// bin folder, both in the build tree and after installation.
#pragma once

#include <filesystem>
#include <string>

namespace kelvarro {

// The folder of packaged files for the running program.
std::filesystem::path packaged_dir();

// The full path of one packaged file (whether or not it exists; callers that open
// it report a missing file with this path).
std::string packaged_file(const std::string& name);

}  // namespace kelvarro
