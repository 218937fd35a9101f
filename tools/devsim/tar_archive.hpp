// A small ustar writer for the archives a simulated AP sends ("archive tar" of ram:,
// the packed DFS traces): regular files only, mode 0644, owner 0, one fixed time
// stamp, so the same files always give the same bytes. The archive is not
// compressed, whatever its name says.
#pragma once

#include <string>
#include <vector>

namespace devsim {

struct TarMember {
  std::string name;     // at most 100 bytes
  std::string content;
};

// The archive: a 512-byte header and the content padded to 512 bytes per member,
// then two empty blocks. Throws std::length_error for a name longer than 100 bytes.
std::string tar_archive(const std::vector<TarMember>& members);

}  // namespace devsim
