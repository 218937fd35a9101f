// The store of received command lines; see transcript.hpp. Each entry is appended to
// its device's file as soon as it is recorded, so a test or a person reading the state
// folder during a run sees what the devices received up to that moment. The file of a
// device with a session running stays open meanwhile.
#include "tools/devsim/transcript.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "tools/devsim/lab_error.hpp"

namespace devsim {

namespace {

std::string json_line(const TranscriptEntry& entry) {
  nlohmann::ordered_json j;
  j["device"] = entry.device;
  j["transport"] = entry.transport;
  j["session"] = entry.session;
  j["line"] = entry.line;
  // Clients may send bytes that are not UTF-8; the file shows them as U+FFFD, the
  // in-memory entry keeps them as received.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

Transcript::Transcript(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {
  if (folder_) {
    std::error_code ec;
    std::filesystem::create_directories(*folder_, ec);
    if (ec) throw LabError("", "cannot create the transcript folder " + folder_->string() + ": " + ec.message());
    // Session numbers start again at 1 in every run; files left by an earlier run
    // would make them ambiguous, so each run's transcript starts empty.
    for (const auto& file : std::filesystem::directory_iterator(*folder_, ec))
      if (file.path().extension() == ".jsonl") std::filesystem::remove(file.path(), ec);
  }
}

Transcript::~Transcript() {
  for (auto& [device, file] : open_)
    if (file.fd >= 0) ::close(file.fd);
}

void Transcript::record(const TranscriptEntry& entry) {
  std::lock_guard lock(mutex_);
  entries_[entry.device].push_back(entry);
  if (!folder_) return;
  auto path = *folder_ / (entry.device + ".jsonl");
  std::string line = json_line(entry);
  auto held = open_.find(entry.device);
  int fd = held != open_.end() ? held->second.fd : -1;
  if (fd < 0) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (held != open_.end()) held->second.fd = fd;
  }
  // One write of a whole line with O_APPEND: a reader never sees half an entry.
  bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  int err = errno;
  if (fd >= 0 && held == open_.end()) ::close(fd);
  // Recording is called from device shells, which must not fail a client's session
  // for the lab's own disk trouble; the memory copy still has the entry.
  if (!ok) std::cerr << "devsim: cannot write " << path.string() << ": " << std::strerror(err) << "\n";
}

void Transcript::begin_session(const std::string& device) {
  if (!folder_) return;
  std::lock_guard lock(mutex_);
  ++open_[device].sessions;  // the file is opened by the first line
}

void Transcript::end_session(const std::string& device) {
  if (!folder_) return;
  std::lock_guard lock(mutex_);
  auto it = open_.find(device);
  if (it == open_.end() || --it->second.sessions > 0) return;
  if (it->second.fd >= 0) ::close(it->second.fd);
  open_.erase(it);
}

std::vector<std::string> Transcript::lines(const std::string& device) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  if (auto it = entries_.find(device); it != entries_.end())
    for (const auto& e : it->second) out.push_back(e.line);
  return out;
}

std::vector<TranscriptEntry> Transcript::entries(const std::string& device) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(device);
  return it == entries_.end() ? std::vector<TranscriptEntry>{} : it->second;
}

// Forgets what is in memory; the files keep the whole history of the run.
void Transcript::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace devsim
