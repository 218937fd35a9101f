// Program logger, its line layouts and the console and file destinations: exact
// layouts in several time zones, level filtering, what happens before and after the
// destinations are in place, and whole lines under many writing threads.
#include "kelvarro/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "kelvarro/console_sink.hpp"
#include "kelvarro/file_sink.hpp"
#include "base/unique_fd.hpp"
#include "base/text.hpp"
#include "support/test_support.hpp"

namespace {

using kelvarro::ConsoleSink;
using kelvarro::FileSink;
using kelvarro::Logger;
using kelvarro::LogLevel;
using kelvarro::LogRecord;
using ::testing::HasSubstr;
using namespace std::chrono;

// Sets the process time zone for one test and puts the old one back.
class ScopedTimeZone {
 public:
  // The old value is copied into a string before setenv, which may invalidate the pointer getenv
  // returned. The zone belongs to the whole process, so no other thread should be formatting times
  // meanwhile.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // A variable that was not set is removed again and not set to an empty string, which would mean
  // UTC instead of the system's zone.
  ~ScopedTimeZone() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all.
  std::optional<std::string> saved_;
};

// Sends file descriptor 2 to a file until finish(), so whatever path the code takes to
// the error stream is seen.
class StderrCapture {
 public:
  explicit StderrCapture(std::filesystem::path file) : path_(std::move(file)) {
    // Text still buffered from before the capture goes to the real error stream, not into the
    // file.
    std::cerr.flush();
    std::fflush(stderr);
    saved_ = base::UniqueFd(::dup(2));
    base::UniqueFd f(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // After dup2 descriptor 2 refers to the file by itself, so f can close at the end of the
    // constructor.
    if (!saved_ || !f || ::dup2(f.get(), 2) < 0) throw std::runtime_error("cannot capture stderr");
  }
  // Covers a test that leaves early through a failed ASSERT or an exception; after finish() it
  // does nothing.
  ~StderrCapture() { restore(); }

  std::string finish() {
    // Restoring first flushes the last buffered text into the file, and later test failures are
    // printed on the real stream.
    restore();
    return testsupport::read_file(path_);
  }

 private:
  void restore() {
    // An empty saved_ means the stream is already back, so a second call is harmless.
    if (!saved_) return;
    // Flushed while descriptor 2 still points to the file; after the dup2 below this text would
    // miss the capture.
    std::cerr.flush();
    std::fflush(stderr);
    ::dup2(saved_.get(), 2);
    saved_.reset();
  }

  std::filesystem::path path_;
  base::UniqueFd saved_;
};

std::vector<std::string> lines_of(const std::filesystem::path& p) {
  return base::split_lines(testsupport::read_file(p));
}

// 2026-12-15 14:05:09 UTC plus the given part of a second.
system_clock::time_point instant(microseconds fraction) {
  // Calendar arithmetic on sys_days is in UTC, so the instant is the same whatever zone a test
  // sets.
  return sys_days{year{2026} / 12 / 15} + hours{14} + minutes{5} + seconds{9} + fraction;
}

TEST(LogLayout, SyslogLayoutRightAlignsTheLevelInEight) {
  // CRITICAL fills the eight places by itself; INFO gets four spaces of padding, five with the
  // separating one. The layout holds no time, so passing now() cannot change the result.
  const struct {
    LogLevel level;
    const char* expected;
  } cases[] = {
      {LogLevel::Debug, "kelvarro    DEBUG: AP-07 up"},
      {LogLevel::Info, "kelvarro     INFO: AP-07 up"},
      {LogLevel::Warning, "kelvarro  WARNING: AP-07 up"},
      {LogLevel::Error, "kelvarro    ERROR: AP-07 up"},
      {LogLevel::Critical, "kelvarro CRITICAL: AP-07 up"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kelvarro::format_syslog({c.level, "AP-07 up", system_clock::now()}), c.expected);
}

TEST(LogLayout, LineLayoutUsesLocalTimeAndCutsToMilliseconds) {
  // In these POSIX zone strings the sign is reversed: XYZ-2 is two hours ahead, 14:05 becoming
  // 16:05, and ABC+15 is fifteen behind, giving 23:05 the day before. 999'600 microseconds are
  // 999.6 ms and are cut to 999.
  const struct {
    const char* tz;
    microseconds fraction;
    const char* expected;
  } cases[] = {
      {"UTC0", milliseconds{42}, "2026-12-15 14:05:09,042 kelvarro     INFO: message"},
      // Two hours ahead of UTC: the stamp is local, not UTC.
      {"XYZ-2", milliseconds{42}, "2026-12-15 16:05:09,042 kelvarro     INFO: message"},
      // Fifteen hours behind: the local date is the day before.
      {"ABC+15", milliseconds{42}, "2026-12-14 23:05:09,042 kelvarro     INFO: message"},
      {"UTC0", microseconds{0}, "2026-12-15 14:05:09,000 kelvarro     INFO: message"},
      // Never rounded up into the next second.
      {"UTC0", microseconds{999'600}, "2026-12-15 14:05:09,999 kelvarro     INFO: message"},
  };
  for (const auto& c : cases) {
    // Made inside the loop, so each case puts the zone back before the next one sets its own.
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(kelvarro::format_line({LogLevel::Info, "message", instant(c.fraction)}), c.expected)
        << c.tz;
  }
}

TEST(Logger, RecordsBelowTheLevelGoNowhere) {
  testsupport::TempDir dir;
  Logger logger;
  logger.add_sink(std::make_unique<FileSink>(dir / "run.log"));
  logger.set_configured();

  // No level has been set yet: Info is where a new logger starts.
  EXPECT_FALSE(logger.is_enabled_for(LogLevel::Debug));
  EXPECT_TRUE(logger.is_enabled_for(LogLevel::Info));
  logger.debug("hidden debug");
  logger.info("shown info");
  logger.set_level(LogLevel::Debug);
  logger.debug("shown debug");
  logger.set_level(LogLevel::Error);
  logger.warning("hidden warning");
  logger.error("shown error");

  // The logger and its sink are still alive here, so each record must have reached the file when
  // its call returned.
  const auto lines = lines_of(dir / "run.log");
  ASSERT_EQ(lines.size(), 3u) << testsupport::read_file(dir / "run.log");
  EXPECT_THAT(lines[0], HasSubstr(" kelvarro     INFO: shown info"));
  EXPECT_THAT(lines[1], HasSubstr(" kelvarro    DEBUG: shown debug"));
  EXPECT_THAT(lines[2], HasSubstr(" kelvarro    ERROR: shown error"));
}

TEST(Logger, BeforeConfigurationWarningsAndWorseGoBareToTheErrorStream) {
  testsupport::TempDir dir;
  Logger logger;
  StderrCapture capture(dir / "stderr");
  logger.debug("debug");
  logger.info("info");
  logger.warning("Cannot read AP mapping");
  logger.critical("No TFTP server available, unknown local address");
  // The level applies before configuration too: an error would otherwise qualify for the error
  // stream, but now it is below Critical.
  logger.set_level(LogLevel::Critical);
  logger.error("error below the level");
  EXPECT_EQ(capture.finish(),
            "Cannot read AP mapping\n"
            "No TFTP server available, unknown local address\n");
}

TEST(Logger, AfterConfigurationRecordsGoOnlyToTheSinks) {
  testsupport::TempDir dir;
  Logger logger;
  StderrCapture capture(dir / "stderr");

  // Nothing attached (no console, file or syslog): records are lost.
  logger.set_configured();
  // With no sink this shows that set_configured alone ends the fallback to the error stream; even
  // a critical record does not bring it back.
  logger.critical("lost");

  // A sink may still be added after set_configured and gets the records from then on.
  logger.add_sink(std::make_unique<FileSink>(dir / "run.log"));
  logger.critical("kept");

  EXPECT_EQ(capture.finish(), "");
  const auto lines = lines_of(dir / "run.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(" kelvarro CRITICAL: kept"));
}

TEST(Logger, FailingSinkNeitherThrowsNorStarvesTheOthers) {
  struct Broken : kelvarro::LogSink {
    void write(const LogRecord&) override { throw std::runtime_error("disk on fire"); }
  };
  testsupport::TempDir dir;
  Logger logger;
  // Added before the file sink, so an exception that cut the delivery short could keep the record
  // from the file.
  logger.add_sink(std::make_unique<Broken>());
  logger.add_sink(std::make_unique<FileSink>(dir / "run.log"));
  logger.set_configured();
  StderrCapture capture(dir / "stderr");

  EXPECT_NO_THROW(logger.error("still logged"));

  // The sink's failure is not swallowed: its text appears on the error stream.
  EXPECT_THAT(capture.finish(), HasSubstr("disk on fire"));
  EXPECT_THAT(testsupport::read_file(dir / "run.log"), HasSubstr("ERROR: still logged\n"));
}

TEST(FileSink, AppendsToWhatEarlierRunsWrote) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "day.log", "earlier run\n");
  {
    // The inner scope closes the sink before the file is read.
    FileSink sink(dir / "day.log");
    sink.write({LogLevel::Info, "later run", system_clock::now()});
  }
  const auto lines = lines_of(dir / "day.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_THAT(lines[1], HasSubstr(" kelvarro     INFO: later run"));
}

TEST(FileSink, UnopenableFileNamesThePathAndTheReason) {
  testsupport::TempDir dir;
  // The sink creates a missing file but not a missing folder, so opening fails in the constructor.
  const auto path = dir / "no-such-folder" / "day.log";
  try {
    FileSink sink(path);
    FAIL() << "opened " << path;
  } catch (const std::system_error& e) {
    EXPECT_THAT(e.what(), HasSubstr(path.string()));
    EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
  }
}

TEST(FileSink, LostWritesAreKeptAsTheFirstFailure) {
  const LogRecord record{LogLevel::Info, "a line", system_clock::now()};
  {
    // A full disk.
    FileSink sink("/dev/full");
    // /dev/full opens normally and fails only on writing, so there is nothing to report yet.
    EXPECT_EQ(sink.failure(), std::nullopt);
    EXPECT_NO_THROW(sink.write(record));
    EXPECT_NO_THROW(sink.write(record));
    EXPECT_EQ(sink.failure(), "Log write error: /dev/full: No space left on device");
  }
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "logs");
  {
    // The log file removed: opened afresh at its path, nothing lost.
    FileSink sink(dir / "logs" / "day.log");
    sink.write(record);
    // A removed file stays writable through an open descriptor, so the next record could vanish
    // unnoticed. The count of one below is the second record in the new file; the first went with
    // the old file.
    std::filesystem::remove(dir / "logs" / "day.log");
    sink.write(record);
    EXPECT_EQ(sink.failure(), std::nullopt);
    EXPECT_EQ(lines_of(dir / "logs" / "day.log").size(), 1u);
  }
  {
    // Its folder removed: the lines are lost, and that is said.
    FileSink sink(dir / "logs" / "day.log");
    sink.write(record);
    std::filesystem::remove_all(dir / "logs");
    sink.write(record);
    // One more lost line leaves the kept message as it was, neither replaced nor extended.
    sink.write(record);
    EXPECT_EQ(sink.failure(), "Log write error: " + (dir / "logs" / "day.log").string() + ": No such file or directory");
  }
}

TEST(LogSinks, ManyThreadsWritingNeverBreakALine) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 250;
  const std::string payload(200, 'x');
  testsupport::TempDir dir;
  // Declared before the logger, like the folder, so both outlive the sinks that write to them.
  std::ostringstream console;
  Logger logger;
  logger.add_sink(std::make_unique<FileSink>(dir / "run.log"));
  logger.add_sink(std::make_unique<ConsoleSink>(console));
  logger.set_configured();

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i)
        logger.info("worker " + std::to_string(t) + " record " + std::to_string(i) + " " + payload);
    });
  // All writers must be finished before the string stream is read, since str() is not synchronised
  // with them.
  for (auto& th : threads) th.join();

  const std::regex layout(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} kelvarro     INFO: )"
                          R"(worker (\d+) record (\d+) x{200})");
  auto check = [&](const std::string& text, const char* where) {
    const auto lines = base::split_lines(text);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords)) << where;
    // 8 threads with 250 records make 2000 lines. The line count together with 2000 different
    // pairs shows that no record is missing or doubled.
    std::set<std::pair<int, int>> seen;
    for (const auto& line : lines) {
      std::smatch m;
      // ASSERT leaves only this lambda, so a broken line in the file does not stop the check of
      // the console.
      ASSERT_TRUE(std::regex_match(line, m, layout)) << where << ": " << line;
      EXPECT_TRUE(seen.emplace(std::stoi(m[1]), std::stoi(m[2])).second) << where << ": " << line;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords)) << where;
  };
  check(testsupport::read_file(dir / "run.log"), "file");
  check(console.str(), "console");
}

}  // namespace
