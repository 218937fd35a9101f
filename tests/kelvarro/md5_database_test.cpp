// The MD5 database and the JSON report: the JSON layout, learning from the tally
// (majority, first seen on a tie, failed readings learned as null), byte-exact files
// with unknown members kept, databases refused at start-up and left untouched, and a
// save on a full disk that keeps the old database.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ap_stage_fixture.hpp"
#include "base/unique_fd.hpp"
#include "kelvarro/json_writer.hpp"
#include "kelvarro/md5_database.hpp"
#include "kelvarro/startup_error.hpp"
#include "support/test_support.hpp"

namespace {

using namespace kelvarro;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

TEST(JsonWriter, AsciiOneLineLayout) {
  const std::pair<std::string, std::string> strings[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\n\r\t\b\f\x01\x7f", "\"\\n\\r\\t\\b\\f\\u0001\x7f\""},
      {"Z\xc3\xbcrich \xe2\x82\xac", "\"Z\\u00fcrich \\u20ac\""},
      {"\xf0\x9f\x93\xa1", "\"\\ud83d\\udce1\""},   // above U+FFFF: a surrogate pair
      {"a\xff" "b\xc0\xaf", "\"a\\ufffdb\\ufffd\\ufffd\""},  // not UTF-8, overlong
  };
  for (const auto& [in, out] : strings) EXPECT_EQ(json_string(in), out) << in;
  const std::pair<double, std::string> reals[] = {
      {2.0, "2.0"},     {0.1, "0.1"},       {-0.0, "-0.0"},   {1e15, "1000000000000000.0"}, {1e16, "1e+16"},
      {1.5e-5, "1.5e-05"}, {0.0001, "0.0001"}, {123456.789, "123456.789"}, {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& [in, out] : reals) EXPECT_EQ(json_real(in), out) << out;
  EXPECT_EQ(json_value(nlohmann::ordered_json::parse(R"({ "z":[1, -2, 2.5, null, true, {}, []], "a" : {"k":"v"} })")),
            R"({"z": [1, -2, 2.5, null, true, {}, []], "a": {"k": "v"}})");
}

struct Md5Files : ::testing::Test {
  Md5Files() {
    log.set_level(LogLevel::Debug);
    log.add_sink(std::make_unique<stagetest::CaptureSink>(lines));
    log.set_configured();
    env.outputpath = (dir / "out").string();
    fs::create_directory(env.outputpath);
    env.current_time_str = "2026-12-15T14-05-09.000042";
    env.current_time_iso = "2026-12-15T14:05:09.000042";
  }
  static void see(Md5Tally& t, const std::string& id, const base::Text& digest, long n = 1) {
    auto* d = t.counts.find(id);
    if (!d) d = &t.counts.set(id, {});
    long* c = d->find(digest);
    if (c)
      *c += n;
    else
      d->set(digest, n);
  }
  std::string report() const { return (fs::path(env.outputpath) / (env.current_time_str + "_md5.json")).string(); }

  TempDir dir;
  const std::string db_path = (dir / "ap_md5_db.json").string();
  std::vector<std::string> lines;
  Logger log;
  RunEnvironment env;
  Counter errors;
};

TEST_F(Md5Files, LearnsMajorityKeepsUnknownMembersAndWritesBoth) {
  // Another layout, escapes and members this program does not know: read, then written
  // back in the file layout, in their places.
  const std::string old_db =
      "{\n  \"site\": {\"name\": \"Z\\u00fcrich \\ud83d\\udce1\", \"floors\": [1, 2.5, null, true, 1e16]},\n"
      "  \"md5_data\": {\"V2_flash:/i/old.bin\": \"11\", \"V2_flash:/i/a.bin\": \"00\", \"V2_flash:/i/n.bin\": null},\n"
      "  \"last_update\": \"2026-12-01T00:00:00\"\n}\n";
  write_file(db_path, old_db);
  Md5Database db = ap_md5_json_in(log, db_path);
  EXPECT_EQ(db.md5_data.size(), 3u);

  Md5Tally tally;
  for (int i = 0; i < 3; ++i) see(tally, "V2_flash:/i/a.bin", "A"), see(tally, "V2_flash:/i/a.bin", "B");
  see(tally, "V2_flash:/i/b.bin", std::nullopt);
  see(tally, "V2_flash:/i/b.bin", "X");
  see(tally, "V2_flash:/i/b.bin", std::nullopt);
  see(tally, "V2_flash:/i/\xc3\xa9.bin", "Y");
  ap_md5_json_out(tally, db, env, errors, log, db_path);

  EXPECT_EQ(read_file(db_path),
            "{\"site\": {\"name\": \"Z\\u00fcrich \\ud83d\\udce1\", \"floors\": [1, 2.5, null, true, 1e+16]}, "
            "\"md5_data\": {\"V2_flash:/i/old.bin\": \"11\", \"V2_flash:/i/a.bin\": \"A\", \"V2_flash:/i/n.bin\": null, "
            "\"V2_flash:/i/b.bin\": null, \"V2_flash:/i/\\u00e9.bin\": \"Y\"}, "
            "\"last_update\": \"2026-12-15T14:05:09.000042\"}");
  EXPECT_EQ(read_file(db_path + ".bkp"), old_db);
  EXPECT_EQ(read_file(report()),
            "{\"V2_flash:/i/a.bin\": {\"A\": 3, \"B\": 3}, \"V2_flash:/i/b.bin\": {\"null\": 2, \"X\": 1}, "
            "\"V2_flash:/i/\\u00e9.bin\": {\"Y\": 1}, \"bad_files\": [\"V2_flash:/i/a.bin\", \"V2_flash:/i/b.bin\"]}");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "INFO: Importing MD5 DB from: " + db_path,
                       "DEBUG: Imported MD5 DB. (3 file(s) data)",
                       "DEBUG: MD5 data: V2_flash:/i/a.bin -- A",
                       "DEBUG: MD5 data: V2_flash:/i/b.bin -- None",
                       "DEBUG: MD5 data: V2_flash:/i/\xc3\xa9.bin -- Y",
                       "DEBUG: MD5 check - Exporting JSON stats to file: " + report(),
                   }));
  EXPECT_EQ(errors.size(), 0u);
  // Nothing but the three files and the database's lock file is left in the folders.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

TEST_F(Md5Files, FirstRunBeginsTheDatabaseAnEmptyRunRewritesIt) {
  Md5Database db = ap_md5_json_in(log, db_path);
  EXPECT_EQ(lines, std::vector<std::string>{"DEBUG: MD5 DB file not found, creating new DB"});
  Md5Tally tally;
  see(tally, "None_flash:/i/a.bin", "aa");
  ap_md5_json_out(tally, db, env, errors, log, db_path);
  const std::string first = "{\"md5_data\": {\"None_flash:/i/a.bin\": \"aa\"}, \"last_update\": \"2026-12-15T14:05:09.000042\"}";
  EXPECT_EQ(read_file(db_path), first);
  EXPECT_FALSE(fs::exists(db_path + ".bkp"));

  // A run in which no AP reached the stage: no report, the database written again with
  // the previous one as its backup.
  Md5Database again = ap_md5_json_in(log, db_path);
  env.current_time_str = "2026-12-16T00-00-00";
  ap_md5_json_out(Md5Tally{}, again, env, errors, log, db_path);
  EXPECT_FALSE(fs::exists(report()));
  EXPECT_EQ(read_file(db_path), first);
  EXPECT_EQ(read_file(db_path + ".bkp"), first);
  EXPECT_EQ(errors.size(), 0u);

  // A run that loaded no database and learned nothing keeps what is on disk.
  Md5Database empty;
  ap_md5_json_out(Md5Tally{}, empty, env, errors, log, db_path);
  EXPECT_EQ(read_file(db_path), first);
}

TEST_F(Md5Files, SavesOfRunsThatOverlapMergeTheirLearning) {
  write_file(db_path, "{\"md5_data\": {\"V2_flash:/i/old.bin\": \"11\", \"V2_flash:/i/both.bin\": \"22\"}, "
                      "\"site\": \"hq\"}");
  // Two runs load the same database, then save one after the other.
  Md5Database first = ap_md5_json_in(log, db_path), second = ap_md5_json_in(log, db_path);
  Md5Tally first_tally, second_tally;
  see(first_tally, "V2_flash:/i/a.bin", "A1");
  see(first_tally, "V2_flash:/i/b.bin", std::nullopt);
  see(first_tally, "V2_flash:/i/both.bin", "F");
  see(second_tally, "V2_flash:/i/c.bin", "C2");
  see(second_tally, "V2_flash:/i/both.bin", "S");
  ap_md5_json_out(first_tally, first, env, errors, log, db_path);
  env.current_time_iso = "2026-12-15T14:06:00";
  ap_md5_json_out(second_tally, second, env, errors, log, db_path);

  // Each run's entries, the shared one as the later save learned it, the untouched and
  // unknown members as they were, the later run's time.
  const std::string merged =
      "{\"md5_data\": {\"V2_flash:/i/old.bin\": \"11\", \"V2_flash:/i/both.bin\": \"S\", \"V2_flash:/i/a.bin\": \"A1\", "
      "\"V2_flash:/i/b.bin\": null, \"V2_flash:/i/c.bin\": \"C2\"}, \"site\": \"hq\", "
      "\"last_update\": \"2026-12-15T14:06:00\"}";
  EXPECT_EQ(read_file(db_path), merged);
  EXPECT_EQ(errors.size(), 0u);
  // The caller's database is what was saved.
  EXPECT_EQ(second.md5_data.size(), 5u);

  // A database that went bad on disk during the run is not overwritten.
  write_file(db_path, "{\"md5_data\": ");
  ap_md5_json_out(first_tally, first, env, errors, log, db_path);
  EXPECT_EQ(read_file(db_path), "{\"md5_data\": ");
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(Md5Files, ASaveRemovesTheTemporaryFilesOfKilledSaves) {
  // The number of a process that has ended, and one that runs (the test's parent).
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child), alive = std::to_string(getppid());
  for (const std::string& name : {db_path + ".tmp" + dead, db_path + ".bkp.tmp" + dead, db_path + ".tmp" + alive,
                                  db_path + ".tmpx" + dead, (dir / "other.json.tmp").string() + dead})
    write_file(name, "{\"md5_");
  Md5Database db;
  ap_md5_json_out(Md5Tally{}, db, env, errors, log, db_path);
  EXPECT_FALSE(fs::exists(db_path + ".tmp" + dead));
  EXPECT_FALSE(fs::exists(db_path + ".bkp.tmp" + dead));
  // Another run's save in progress, and files not of this database, stay.
  EXPECT_TRUE(fs::exists(db_path + ".tmp" + alive));
  EXPECT_TRUE(fs::exists(db_path + ".tmpx" + dead));
  EXPECT_TRUE(fs::exists(dir / ("other.json.tmp" + dead)));
  EXPECT_EQ(read_file(db_path), "{\"md5_data\": {}}");
}

// A database readable by all (an older version's, or widened by hand) is not linked as
// the backup, which would keep its mode, and the temporary file of a killed save that
// had this process's id is not written over in place, which would keep its mode: both
// files end no wider than a new one.
TEST_F(Md5Files, TheSavedDatabaseAndItsBackupAreForOwnerAndGroupOnly) {
  write_file(db_path, "{\"md5_data\": {\"V2_flash:/i/a.bin\": \"00\"}}");
  fs::permissions(db_path, fs::perms(0644));
  const std::string own_tmp = db_path + ".tmp" + std::to_string(getpid());
  write_file(own_tmp, "{\"md5_");
  fs::permissions(own_tmp, fs::perms(0666));
  Md5Database db = ap_md5_json_in(log, db_path);
  ap_md5_json_out(Md5Tally{}, db, env, errors, log, db_path);
  EXPECT_EQ(errors.size(), 0u);
  EXPECT_EQ(read_file(db_path + ".bkp"), "{\"md5_data\": {\"V2_flash:/i/a.bin\": \"00\"}}");
  for (const std::string& file : {db_path, db_path + ".bkp"}) {
    const unsigned mode = unsigned(fs::status(file).permissions());
    EXPECT_EQ(mode & ~0640u, 0u) << file << ": mode " << std::oct << mode;
  }
  EXPECT_FALSE(fs::exists(own_tmp));
}

TEST_F(Md5Files, UnusableDatabaseStopsStartUpUntouched) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"md5_data\": {\"F\": \"aa\"", "is not JSON"},
      {"", "is not JSON"},
      {"{\"md5_data\": {\"F\": \"\xff\"}}", "is not JSON"},
      {"[{\"md5_data\": {}}]", "has no \"md5_data\" object"},
      {"{\"md5\": {}}", "has no \"md5_data\" object"},
      {"{\"md5_data\": [\"aa\"]}", "has no \"md5_data\" object"},
      {"{\"md5_data\": {\"F\": 5}}", "holds 5 for F, which is neither a digest nor null"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text);
    write_file(db_path, text);
    try {
      ap_md5_json_in(log, db_path);
      ADD_FAILURE() << "loaded";
    } catch (const StartupError& e) {
      EXPECT_NE(std::string(e.what()).find("MD5 database \"" + db_path + "\" " + why), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(db_path), text);
  }
  fs::remove(db_path);
  fs::create_directory(db_path);  // there, but not a readable file
  EXPECT_THROW(ap_md5_json_in(log, db_path), StartupError);
  EXPECT_TRUE(fs::is_directory(db_path));
}

// The program itself: a corrupt database stops the run before the controller, which
// listens on loopback, is contacted; nothing in the working folder is overwritten.
TEST(Md5Startup, CorruptDatabaseStopsTheRunBeforeAnyDevice) {
  base::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(23);
  inet_pton(AF_INET, "127.0.0.7", &addr.sin_addr);
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ASSERT_EQ(listen(listener.get(), 4), 0);

  TempDir dir;
  write_file(dir / "config.ini",
             "[General]\nwlc_type = 1\nwlc_user = u\nwlc_pasw = p\nap_user = a\nap_pasw = b\nap_fs_check = yes\n"
             "[WLC-hq]\nipaddr = 127.0.0.7\n");
  ::chmod((dir / "config.ini").c_str(), 0600);  // it holds passwords
  const std::string corrupt = "{\"md5_data\": {\"V2_flash:/i/a.bin\": \"aa\",";
  write_file(dir / "ap_md5_db.json", corrupt);
  auto r = testsupport::run_process(
      {testsupport::kelvarro_binary().string(), "-wd", dir.path().string() + "/", "--no-file-logging"}, dir.path(),
      "", std::chrono::seconds(30));
  EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
  EXPECT_EQ(r.err.rfind("ERROR: MD5 database \"ap_md5_db.json\" is not JSON", 0), 0u) << r.err;
  EXPECT_EQ(read_file(dir / "ap_md5_db.json"), corrupt);
  EXPECT_FALSE(fs::exists(dir / "ap_md5_db.json.bkp"));
  EXPECT_LT(accept(listener.get(), nullptr, nullptr), 0);  // no connection waiting
  EXPECT_EQ(errno, EAGAIN);
}

// Child-process exit codes of the full-disk check.
enum : int { kFullTmpfs = 0, kFullFileLimit = 10 };

TEST_F(Md5Files, FullDiskKeepsTheOldDatabase) {
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  const std::string path = (disk / "ap_md5_db.json").string();
  const std::string old_db = "{\"md5_data\": {\"F\": \"aa\"}}";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A 16 KiB disk of our own, seen by this child only; where mounting is refused, a
    // file-size limit of 8 KiB stands in for it.
    const bool tmpfs = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") == 0;
    if (!tmpfs) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit r{8192, 8192};
      if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(100);
    }
    write_file(path, old_db);
    Md5Database db = ap_md5_json_in(log, path);
    Md5Tally tally;
    for (int i = 0; i < 400; ++i) see(tally, "V2_flash:/image-folder-of-some-length/file-" + std::to_string(i), "0123456789abcdef0123456789abcdef");
    RunEnvironment full = env;
    full.outputpath = disk.string();
    Counter errs;
    ap_md5_json_out(tally, db, full, errs, log, path);
    const std::string reason = tmpfs ? "write: No space left on device" : "write: File too large";
    if (read_file(path) != old_db) _exit(101);
    if (errs.get("MD5 database save error: " + path + ": " + reason) != 1) _exit(102);
    if (errs.get("Report write error: " + (disk / (env.current_time_str + "_md5.json")).string() + ": " + reason) != 1)
      _exit(103);
    // No backup made, no temporary file left behind: the database and its lock file.
    if (std::distance(fs::directory_iterator(disk), fs::directory_iterator()) != 2) _exit(104);
    _exit(tmpfs ? kFullTmpfs : kFullFileLimit);
  }
  // Bounded by the clock, generously: a loaded machine writes slowly.
  int status = -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (waitpid(pid, &status, WNOHANG) != pid && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a poll interval, not a limit
  if (status == -1) {  // still running after the time limit
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const int code = WEXITSTATUS(status);
  EXPECT_TRUE(code == kFullTmpfs || code == kFullFileLimit) << code;
  if (code == kFullFileLimit) std::cout << "note: tmpfs refused; a file-size limit stood in for the full disk\n";
}

}  // namespace
