// The MD5 database; see md5_database.hpp.
//
// The database is the fleet's memory and is never lost or torn:
// - An existing file that cannot be read, is not JSON or has no "md5_data" object stops
//   the start-up before any device is contacted, and is left as it is for the user to
//   repair; starting from an empty database would overwrite it at the end of the run.
// - The save writes the new database to a temporary file beside the old one and
//   flushes it to disk, makes the old one the backup (a hard link, so the database name
//   never goes missing), then renames the new one into place. A process killed at any
//   moment leaves the old or the new database whole; a save that fails (a full disk)
//   leaves the old one in place and is logged and counted in the summary's errors.
#include "kelvarro/md5_database.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/unique_fd.hpp"
#include "kelvarro/durable_file.hpp"
#include "kelvarro/json_writer.hpp"
#include "kelvarro/path_join.hpp"
#include "kelvarro/startup_error.hpp"

namespace kelvarro {
namespace {

using nlohmann::ordered_json;

// Makes a rename in the folder of `path` durable; where the folder cannot be opened
// for that, the rename stands all the same.
void sync_folder(const std::string& path) {
  const std::string dir = dir_name(path);
  base::UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

void rename_into(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw FileFailure("rename");
}

std::string temp_name(const std::string& path) { return path + ".tmp" + std::to_string(::getpid()); }

// Removes the temporary files that an earlier save of `path` or of its backup left when
// its process was killed: "<name>.tmp<pid>" whose process no longer runs. A running
// process's files (another run saving at this moment) are left alone.
void remove_stale_temps(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string name = file.filename().string();
  std::error_code ec;
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string n = entry.path().filename().string();
    for (const std::string& stem : {name + ".tmp", name + ".bkp.tmp"}) {
      if (n.size() <= stem.size() || n.compare(0, stem.size(), stem) != 0) continue;
      const std::string pid = n.substr(stem.size());
      if (pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      if (::kill(pid_t(std::stol(pid)), 0) != 0 && errno == ESRCH) ::unlink(entry.path().c_str());
    }
  }
}

// Makes the file at `path`, if there is one, the backup `bkp`, replacing an older backup
// in one rename. `path` itself stays until the new file replaces it.
void keep_backup(const std::string& path, const std::string& bkp) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw FileFailure("backup");
  }
  const std::string tmp = temp_name(bkp);
  ::unlink(tmp.c_str());
  try {
    // A folder that takes no hard links gets a copy instead.
    if (::link(path.c_str(), tmp.c_str()) != 0) write_durably(tmp, read_whole(path));
    rename_into(tmp, bkp);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

// Puts `text` in place as the file `path`: whole or not at all.
void install(const std::string& path, const std::string& text, bool backup) {
  remove_stale_temps(path);
  const std::string tmp = temp_name(path);
  try {
    write_durably(tmp, text);
    if (backup) keep_backup(path, path + ".bkp");
    rename_into(tmp, path);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  sync_folder(path);
}

std::string database_json(const Md5Database& db) {
  auto md5_data = [&] {
    std::string out = "{";
    bool first = true;
    for (const auto& [file_id, digest] : db.md5_data) {
      out += (first ? "" : ", ") + json_string(file_id) + ": " + (digest ? json_string(*digest) : "null");
      first = false;
    }
    return out + "}";
  };
  std::string out = "{";
  bool first = true;
  auto member = [&](const std::string& key, const std::string& value) {
    out += (first ? "" : ", ") + json_string(key) + ": " + value;
    first = false;
  };
  if (!db.members.contains("md5_data")) member("md5_data", md5_data());
  for (const auto& [key, value] : db.members) {
    if (key == "md5_data")
      member(key, md5_data());
    else if (key == "last_update" && db.last_update)
      member(key, json_string(*db.last_update));
    else
      member(key, value);
  }
  if (!db.members.contains("last_update") && db.last_update) member("last_update", json_string(*db.last_update));
  return out + "}";
}

// The run's digests per file id, failed readings under the key null, then the file ids
// on which the APs disagreed.
std::string tally_json(const Md5Tally& tally, const std::vector<std::string>& bad_files) {
  std::string out = "{";
  for (const auto& [file_id, digests] : tally.counts) {
    out += json_string(file_id) + ": {";
    bool first = true;
    for (const auto& [digest, count] : digests) {
      out += (first ? "" : ", ") + json_string(digest ? *digest : "null") + ": " + std::to_string(count);
      first = false;
    }
    out += "}, ";
  }
  out += "\"bad_files\": [";
  for (std::size_t i = 0; i < bad_files.size(); ++i) out += (i ? ", " : "") + json_string(bad_files[i]);
  return out + "]}";
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw StartupError("MD5 database \"" + path + "\" " + why +
                     "; it is left as it is: repair it, or move it away to begin a new one");
}

}  // namespace

Md5Database ap_md5_json_in(Logger& log, const std::string& path) {
  Md5Database db;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    log.debug("MD5 DB file not found, creating new DB");
    return db;
  }
  log.info("Importing MD5 DB from: " + path);
  std::string text;
  try {
    text = read_whole(path);
  } catch (const FileFailure& e) {
    refuse(path, std::string("cannot be read (") + e.what() + ")");
  }
  ordered_json doc;
  try {
    doc = ordered_json::parse(text);
  } catch (const ordered_json::exception& e) {
    refuse(path, std::string("is not JSON (") + e.what() + ")");
  }
  if (!doc.is_object() || !doc.contains("md5_data") || !doc["md5_data"].is_object())
    refuse(path, "has no \"md5_data\" object");
  for (const auto& [file_id, digest] : doc["md5_data"].items()) {
    if (digest.is_string())
      db.md5_data.set(file_id, digest.get<std::string>());
    else if (digest.is_null())
      db.md5_data.set(file_id, std::nullopt);
    else
      refuse(path, "holds " + json_value(digest) + " for " + file_id + ", which is neither a digest nor null");
  }
  for (const auto& [key, value] : doc.items()) {
    if (key == "last_update" && value.is_string()) db.last_update = value.get<std::string>();
    db.members.set(key, key == "md5_data" ? std::string() : json_value(value));
  }
  log.debug("Imported MD5 DB. (" + std::to_string(db.md5_data.size()) + " file(s) data)");
  return db;
}

void ap_md5_json_out(const Md5Tally& tally, Md5Database& db, const RunEnvironment& env, Counter& error_stats,
                     Logger& log, const std::string& path) {
  if (!tally.counts.empty()) {
    db.last_update = env.current_time_iso;
    std::vector<std::string> bad_files;
    for (const auto& [file_id, digests] : tally.counts) {
      // The most seen value wins; on equal counts the one seen first.
      const std::pair<base::Text, long>* learned = nullptr;
      for (const auto& entry : digests)
        if (!learned || entry.second > learned->second) learned = &entry;
      db.md5_data.set(file_id, learned->first);
      log.debug("MD5 data: " + file_id + " -- " + base::show(learned->first));
      if (digests.size() > 1) bad_files.push_back(file_id);
    }
    const std::string report = path_join({env.outputpath, env.current_time_str + "_md5.json"});
    log.debug("MD5 check - Exporting JSON stats to file: " + report);
    try {
      install(report, tally_json(tally, bad_files), false);
    } catch (const FileFailure& e) {
      const std::string what = "Report write error: " + report + ": " + e.what();
      error_stats.add(what);
      log.error(what);
    }
  }
  try {
    install(path, database_json(db), true);
  } catch (const FileFailure& e) {
    const std::string what = "MD5 database save error: " + path + ": " + e.what();
    error_stats.add(what);
    log.error(what + " - the previous database is kept");
  }
}

}  // namespace kelvarro
