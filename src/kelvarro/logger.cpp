// Program logger and line layouts; see logger.hpp.
#include "kelvarro/logger.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <exception>

#include "base/console_writer.hpp"
#include "base/secret_mask.hpp"
#include "base/text.hpp"

namespace kelvarro {

namespace {

// Every logging call is made from the poller, so the module word never varies.
constexpr std::string_view kModule = "kelvarro";

std::string level_and_message(const LogRecord& record) {
  std::string out(kModule);
  out += ' ';
  out += base::pad_left(level_name(record.level), 8);
  out += ": ";
  out += record.message;
  return out;
}

}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
  }
  return "UNKNOWN";
}

std::string format_line(const LogRecord& record) {
  using namespace std::chrono;
  // Milliseconds are cut, not rounded, so a record at ...:09.9996 stays in second 09.
  const auto whole = floor<seconds>(record.time);
  const auto millis = duration_cast<milliseconds>(record.time - whole).count();
  const std::time_t t = system_clock::to_time_t(whole);
  std::tm local{};
  localtime_r(&t, &local);
  // Only numeric fields, so the user's locale cannot change the text.
  char stamp[64];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char ms[8];
  std::snprintf(ms, sizeof ms, ",%03d", static_cast<int>(millis));
  std::string out(stamp, n);
  out += ms;
  out += ' ';
  out += level_and_message(record);
  return out;
}

std::string format_syslog(const LogRecord& record) { return level_and_message(record); }

LogSink::~LogSink() = default;

void Logger::set_level(LogLevel level) {
  std::unique_lock lock(mutex_);
  level_ = level;
}

LogLevel Logger::level() const {
  std::shared_lock lock(mutex_);
  return level_;
}

bool Logger::is_enabled_for(LogLevel level) const {
  return static_cast<int>(level) >= static_cast<int>(this->level());
}

void Logger::add_sink(std::unique_ptr<LogSink> sink) {
  std::unique_lock lock(mutex_);
  sinks_.push_back(std::move(sink));
}

std::vector<std::string> Logger::failures() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  for (const auto& sink : sinks_)
    if (auto f = sink->failure()) out.push_back(std::move(*f));
  return out;
}

void Logger::set_configured() {
  std::unique_lock lock(mutex_);
  configured_ = true;
}

bool Logger::configured() const {
  std::shared_lock lock(mutex_);
  return configured_;
}

void Logger::log(LogLevel level, std::string message) {
  std::shared_lock lock(mutex_);
  if (static_cast<int>(level) < static_cast<int>(level_)) return;
  // Device answers and failures may quote a command that carries a secret.
  message = base::mask_secrets(message);
  if (!configured_) {
    if (static_cast<int>(level) >= static_cast<int>(LogLevel::Warning))
      write_fallback(message + "\n");
    return;
  }
  const LogRecord record{level, std::move(message), std::chrono::system_clock::now()};
  for (const auto& sink : sinks_) {
    // A failing destination must neither stop the worker that logged nor keep the
    // record from the other destinations.
    try {
      sink->write(record);
    } catch (const std::exception& e) {
      write_fallback(std::string("Logging error: ") + e.what() + "\n");
    } catch (...) {
      write_fallback("Logging error: unknown failure\n");
    }
  }
}

void Logger::write_fallback(std::string_view text) {
  base::console_writer().write(STDERR_FILENO, text);
}

void Logger::clear_sinks() {
  std::unique_lock lock(mutex_);
  sinks_.clear();
}

void Logger::reset() {
  std::unique_lock lock(mutex_);
  sinks_.clear();
  level_ = LogLevel::Info;
  configured_ = false;
}

Logger& program_logger() {
  static Logger* const logger = new Logger();
  return *logger;
}

}  // namespace kelvarro
