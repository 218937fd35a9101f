// The modes of what a run writes. Poll documents hold the devices' running
// configurations, and the reports, the MD5 database, the run report and the logs
// describe the fleet: the owner writes them, the owner's group reads them, others get
// nothing. These are the modes asked for at creation, so a umask can narrow them
// further but never widen them. A file that is already there (a day file or a log
// from an earlier run) is appended to as it is; its mode is the operator's.
// The lock files (per path, per working folder) hold no data and keep 0666 less the
// umask, so that runs by other users of the folder can take them too.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace kelvarro {

inline constexpr mode_t kDataFileMode = 0640;
// The folders a run makes for its files (the day folders and those above them, the
// log folder): searched and listed by the owner and the group only, since file names
// carry device names, and never writable by others, who could otherwise put their own
// files (or links) where the run writes.
inline constexpr mode_t kDataFolderMode = 0750;

// Makes the folder at `path` with kDataFolderMode unless a folder is already there.
// The folder above it must exist. Returns the failure, or an empty code.
std::error_code make_data_folder(const std::filesystem::path& path);

// Makes the folder at `path` and each missing folder above it, as make_data_folder
// does; folders already there are left as they are.
std::error_code make_data_folders(const std::filesystem::path& path);

}  // namespace kelvarro
