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
// - Saves are one at a time, under an flock on "<database>.lock", and each merges what
//   this run learned into the database as it is on disk by then.
#include "kelvarro/md5_database.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "kelvarro/durable_file.hpp"
#include "kelvarro/file_lock.hpp"
#include "kelvarro/json_writer.hpp"
#include "kelvarro/path_join.hpp"
#include "kelvarro/startup_error.hpp"

namespace kelvarro {
namespace {

using nlohmann::ordered_json;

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
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    log.debug("MD5 DB file not found, creating new DB");
    return {};
  }
  log.info("Importing MD5 DB from: " + path);
  std::string text;
  try {
    text = read_whole(path);
  } catch (const FileFailure& e) {
    refuse(path, std::string("cannot be read (") + e.what() + ")");
  }
  Md5Database db = parse_database(path, text);
  log.debug("Imported MD5 DB. (" + std::to_string(db.md5_data.size()) + " file(s) data)");
  return db;
}

namespace {

// The database as it is on disk now, for a save to build on: what other runs saved
// since this one loaded it. Absent when there is no file. Throws FileFailure or
// StartupError (a file that is no database now).
std::optional<Md5Database> database_on_disk(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  return parse_database(path, read_whole(path));
}

}  // namespace

Md5Database parse_database(const std::string& path, const std::string& text) {
  Md5Database db;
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
      install_durably(report, tally_json(tally, bad_files), false, "_md5.json");
    } catch (const FileFailure& e) {
      const std::string what = "Report write error: " + report + ": " + e.what();
      error_stats.add(what);
      log.error(what);
    }
  }
  try {
    // Runs of this folder, or of other folders sharing the database, save one at a
    // time, each over what the others saved since it loaded: an entry another run
    // learned meanwhile stays, and where both learned the same entry the later save's
    // value stands.
    const base::UniqueFd lock = hold_lock_file(path + ".lock");
    if (!lock) throw FileFailure("lock");
    if (std::optional<Md5Database> now = database_on_disk(path)) {
      for (const auto& [file_id, digests] : tally.counts) now->md5_data.set(file_id, *db.md5_data.find(file_id));
      if (!tally.counts.empty()) now->last_update = db.last_update;
      db = std::move(*now);
    }
    install_durably(path, database_json(db), true);
  } catch (const std::runtime_error& e) {
    const std::string what = "MD5 database save error: " + path + ": " + e.what();
    error_stats.add(what);
    log.error(what + " - the previous database is kept");
  }
}

}  // namespace kelvarro
