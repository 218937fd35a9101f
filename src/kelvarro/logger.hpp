// The program logger shared by every thread of a run, its record and level types, the
// two line layouts, and the interface of a log destination (console, file, syslog).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarro {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR" or "CRITICAL".
std::string_view level_name(LogLevel level);

struct LogRecord {
  LogLevel level;
  std::string message;
  std::chrono::system_clock::time_point time;
};

// Console and file layout: local time with milliseconds, the module word and the level
// right-aligned in 8, e.g. "2026-12-15 14:05:09,042 kelvarro     INFO: message".
std::string format_line(const LogRecord& record);
// Syslog layout, without time (the receiver stamps it): "kelvarro     INFO: message".
std::string format_syslog(const LogRecord& record);

// A log destination. write() is called from any thread at any time, so each destination
// serialises its own output; it has no level of its own and takes whatever passes the
// logger's level.
class LogSink {
 public:
  virtual ~LogSink();
  virtual void write(const LogRecord& record) = 0;
  // The first write this destination could not make, as the summary's error line
  // says it; none when every write went through.
  virtual std::optional<std::string> failure() const { return std::nullopt; }
};

// Filters records by level and hands them to the attached destinations. Until the
// program says its destinations are in place (set_configured), warnings and worse are
// shown bare on the error stream so that start-up trouble is never silent; after that
// records go only to the destinations, and with none they are lost.
//
// Destinations are attached on the main thread at start-up; log() may be called from
// any number of threads.
class Logger {
 public:
  Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void set_level(LogLevel level);
  LogLevel level() const;
  bool is_enabled_for(LogLevel level) const;

  void add_sink(std::unique_ptr<LogSink> sink);
  // Each destination's first failed write (LogSink::failure), in the order attached.
  std::vector<std::string> failures() const;
  void set_configured();
  bool configured() const;

  void log(LogLevel level, std::string message);
  void debug(std::string message) { log(LogLevel::Debug, std::move(message)); }
  void info(std::string message) { log(LogLevel::Info, std::move(message)); }
  void warning(std::string message) { log(LogLevel::Warning, std::move(message)); }
  void error(std::string message) { log(LogLevel::Error, std::move(message)); }
  void critical(std::string message) { log(LogLevel::Critical, std::move(message)); }

  // For tests: drop every destination, or return to the start state (level Info, no
  // destinations, not configured).
  void clear_sinks();
  void reset();

 private:
  void write_fallback(std::string_view text);

  mutable std::shared_mutex mutex_;  // guards everything below
  LogLevel level_ = LogLevel::Info;
  bool configured_ = false;
  std::vector<std::unique_ptr<LogSink>> sinks_;
};

// The one logger of the process: level Info, no destinations until start-up attaches
// them. It is never destroyed, so worker threads still logging while the process ends
// never touch a dead object.
Logger& program_logger();

}  // namespace kelvarro
