// The CSV report file: field quoting and value renderings, whole rows on disk, and a
// row that cannot be written, which is counted and taken back off the file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <thread>

#include "kelvarro/csv_report.hpp"
#include "support/test_support.hpp"

using namespace kelvarro;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

TEST(CsvReport, FieldsAndValues) {
  const std::pair<std::string, std::string> fields[] = {
      {"plain", "plain"},         {"a,b", "\"a,b\""},       {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""}, {"", ""},
      {"caf\xc3\xa9 'q'", "caf\xc3\xa9 'q'"},
  };
  for (const auto& [in, out] : fields) EXPECT_EQ(csv_field(in), out) << in;

  const std::pair<std::optional<double>, std::string> uptimes[] = {
      {std::nullopt, "0"}, {0.0, "0.0"},       {12.0, "12.0"}, {3.25, "3.25"},
      {0.1, "0.1"},        {1.0 / 3, "0.3333333333333333"}, {1e16, "1e+16"}, {123456.789, "123456.789"},
  };
  for (const auto& [in, out] : uptimes) EXPECT_EQ(csv_uptime(in), out);
  EXPECT_EQ(csv_flag(true), "True");
  EXPECT_EQ(csv_flag(false), "False");
  EXPECT_EQ(csv_flag(std::nullopt), "");
  EXPECT_EQ(csv_integer(-3), "-3");
  EXPECT_EQ(csv_integer(std::nullopt), "");
}

TEST(CsvReport, HeaderAtOnceThenWholeRows) {
  TempDir dir;
  Counter errors;
  Logger log;
  const std::string path = (dir / "r.csv").string();
  CsvReport report(path, {"a", "b"}, errors, log);
  EXPECT_EQ(read_file(path), "a,b\r\n");
  report.write_row({"1", "x,y"});
  EXPECT_EQ(read_file(path), "a,b\r\n1,\"x,y\"\r\n");
  EXPECT_EQ(errors.size(), 0u);
}

TEST(CsvReport, RowsThatCannotBeWrittenAreCountedAndLeaveWholeRows) {
  TempDir dir;
  // A folder that is not there: every row is counted, the file never appears.
  {
    Counter errors;
    Logger log;
    const std::string path = (dir / "gone" / "r.csv").string();
    CsvReport report(path, {"a"}, errors, log);
    report.write_row({"1"});
    EXPECT_EQ(errors.get("Report write error: " + path + ": No such file or directory"), 1);
    EXPECT_EQ(errors.get("Report write error: " + path + ": the report could not be created"), 1);
  }
  // A full disk, as a file-size limit in a child process: the row that does not fit
  // is taken back off, the rows before it stay whole.
  const std::string path = (dir / "full.csv").string();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{20, 20};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(100);
    Counter errors;
    Logger log;
    CsvReport report(path, {"head"}, errors, log);           // 6 bytes
    report.write_row({"row-one"});                            // 9 bytes: 15
    report.write_row({"row-two-is-long"});                    // would pass 20
    report.write_row({"ok"});                                 // 4 bytes: 19
    _exit(errors.size() == 1 ? 0 : 1);
  }
  int status = 0;
  for (int i = 0; i < 3000 && waitpid(pid, &status, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(path), "head\r\nrow-one\r\nok\r\n");
}

}  // namespace
