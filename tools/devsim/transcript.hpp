// What each simulated device received: every command line, in order. Kept in memory
// for tests and appended as JSON lines to <state>/transcripts/<device>.jsonl.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

struct TranscriptEntry {
  std::string device;     // device name from the fleet file
  std::string transport;  // "telnet" or "ssh"
  long session = 0;       // connection number, counted per device from 1
  std::string line;       // the command line as received, without its line end
};

class Transcript {
 public:
  // Without a folder the transcript is kept in memory only.
  explicit Transcript(std::optional<std::filesystem::path> folder = std::nullopt);
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  // Each entry is in the device's file when record() returns.
  void record(const TranscriptEntry& entry);
  // While a session of the device runs (between these two calls), its file stays
  // open, so a line costs one write rather than an open, a write and a close.
  void begin_session(const std::string& device);
  void end_session(const std::string& device);

  std::vector<std::string> lines(const std::string& device) const;  // command lines, in order
  std::vector<TranscriptEntry> entries(const std::string& device) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
  std::map<std::string, std::vector<TranscriptEntry>> entries_;
  struct OpenFile {
    int fd = -1;       // -1: not opened yet
    int sessions = 0;  // sessions of the device running now
  };
  std::map<std::string, OpenFile> open_;
};

}  // namespace devsim
