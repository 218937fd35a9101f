// The poll of one device with a scripted session: directives, document format,
// escaping, failures, the two file modes, and files left torn or that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "kelvarro/local_sink.hpp"
#include "kelvarro/poll.hpp"
#include "marrik/output_limit.hpp"
#include "support/test_support.hpp"

using namespace kelvarro;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

namespace {

struct Sent {
  std::string command, until;
  std::optional<long> timeout;
  bool operator==(const Sent&) const = default;
};

// Answers "out:<command>" unless told to fail a command; remembers what was sent.
class ScriptedSession : public PollSession {
 public:
  std::string send(const std::string& command, const std::string& until, std::optional<long> timeout) override {
    sent.push_back({command, until, timeout});
    if (failing.count(command)) throw std::runtime_error(failing[command]);
    if (auto it = over_limit.find(command); it != over_limit.end())
      throw marrik::OutputLimitExceeded(std::size_t(1) << 20, command, it->second, "ap1", "fake");
    if (auto it = replies.find(command); it != replies.end()) return it->second;
    return "out:" + command;
  }
  void reopen() override { ++reopened; }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (auto& s : sent) out.push_back(s.command);
    return out;
  }
  std::vector<Sent> sent;
  std::map<std::string, std::string> failing, replies;
  std::map<std::string, std::string> over_limit;  // the text kept
  int reopened = 0;
};

struct Fixture {
  TempDir dir;
  Run work;
  RunJournal journal;
  RunEnvironment env;
  Counter& errors = work.error_stats;
  JoinableQueue<std::pair<std::string, std::string>>& q_dx = work.q_dx;
  std::vector<long> pauses;
  // What becomes of the documents, and the log of their write failures: a sink made
  // after a change has it.
  DocumentOutput out;
  Logger* log = &program_logger();
  std::deque<LocalSink> sinks;
  ResultSink* sink() { return &sinks.emplace_back(work, journal, out, env, *log); }
  PollRun run() {
    PollRun r;
    r.outputpath = dir.path().string();
    r.sink = sink();
    r.log = log;
    r.pause = [this](long s) { pauses.push_back(s); };
    return r;
  }
};

PollProfile ap_profile() {
  PollProfile p;
  p.kind = PollKind::Ap;
  p.opening = "<run>\n";
  p.file_name = "vorsk_ap1.log";
  p.log_name = "ap1";
  p.log_model = p.record_model = "OVN-V2410I-E";
  p.prompt = "ap1";
  p.timeout = 10;
  p.imagename = "vk24";
  p.username = "admin";
  return p;
}

// Keeps each record as "LEVEL message", for tests that look at log lines.
class Lines : public LogSink {
 public:
  explicit Lines(std::vector<std::string>& out) : out_(out) {}
  void write(const LogRecord& r) override { out_.push_back(std::string(level_name(r.level)) + " " + r.message); }

 private:
  std::vector<std::string>& out_;
};

// Runs `body` in a child process whose files cannot grow past `limit` bytes, as on a
// full disk (the write fails part-way instead of the signal ending the child); returns
// the child's exit code, or -1 when it did not end by itself within a minute.
int with_file_size_limit(rlim_t limit, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

PollProfile wlc_profile() {
  PollProfile w;
  w.kind = PollKind::Wlc;
  w.opening = "<run>\n";
  w.file_name = "wlc_c.log";
  w.prompt = " >";
  return w;
}

}  // namespace

TEST(Poll, DocumentFormatAndEscaping) {
  Fixture f;
  ScriptedSession s;
  s.replies["show x"] = "a<&b &lt; c>";
  PollProfile p = ap_profile();
  EXPECT_EQ(poll_device(p, s, {}, f.run()), "<run>\n</run>\n\n");

  std::string doc = poll_device(p, s, {"show x", "say 'hi'", "", " # not a comment", "# comment"}, f.run());
  EXPECT_EQ(doc,
            "<run>\n"
            "<cmd string='show x'>\na&lt;&amp;b &amp;lt; c&gt;\n</cmd>\n\n"
            "<cmd string='say 'hi''>\nout:say 'hi'\n</cmd>\n\n"
            "<cmd string=''>\nout:\n</cmd>\n\n"
            "<cmd string=' # not a comment'>\nout: # not a comment\n</cmd>\n\n"
            "</run>\n\n");
  EXPECT_EQ(s.sent[0], (Sent{"show x", "ap1#", 10}));
}

TEST(Poll, DeviceTextForMarkupAndFileNames) {
  EXPECT_EQ(escape_attribute("a&b<c>d'e\"f &lt;"), "a&amp;b&lt;c&gt;d&apos;e&quot;f &amp;lt;");
  EXPECT_EQ(escape_attribute("wlc-a.1"), "wlc-a.1");
  EXPECT_EQ(file_name_safe(std::string("lab/wlc.1\0x", 11)), "lab-wlc.1-x");
  EXPECT_EQ(file_name_safe("wlc_a.b-c d'e"), "wlc_a.b-c d'e");
}

TEST(Poll, FirstRunLinesAndPauses) {
  Fixture f;
  ScriptedSession s;
  PollProfile p = ap_profile();
  const std::vector<std::string> list{"*show boot*", "%pause% 2", "%pause%", "%pause% x",
                                      "%pause% -1", "%pause% 1 5", "*%pause% 3", "show clock"};
  poll_device(p, s, list, f.run());
  EXPECT_EQ(s.commands(), (std::vector<std::string>{"show boot", "show clock"}));
  EXPECT_EQ(f.pauses, (std::vector<long>{2, 5, 3}));
  // Per-day mode: the file exists now, so first-run lines are skipped and the second
  // document is appended.
  s.sent.clear();
  poll_device(p, s, list, f.run());
  EXPECT_EQ(s.commands(), (std::vector<std::string>{"show clock"}));
  std::string file = read_file(f.dir / "vorsk_ap1.log");
  EXPECT_EQ(file.find("<run>"), 0u);
  EXPECT_NE(file.find("</run>\n\n<run>\n"), std::string::npos);

  // The first generation sends a starred pause line as a command.
  PollProfile w = wlc_profile();
  ScriptedSession ws;
  f.pauses.clear();
  poll_device(w, ws, {"*%pause% 3", "%pause% 1"}, f.run());
  EXPECT_EQ(ws.commands(), (std::vector<std::string>{"%pause% 3"}));
  EXPECT_EQ(f.pauses, (std::vector<long>{1}));
}

TEST(Poll, ApDirectives) {
  Fixture f;
  ScriptedSession s;
  PollProfile p = ap_profile();
  std::string doc = poll_device(
      p, s, {"dir flash:/%apimage%/%apimage%", "%confirm% clear counters now", "%confirm%", "devshell", "ls", "exit",
             "show clock"},
      f.run());
  EXPECT_EQ(s.sent, (std::vector<Sent>{{"dir flash:/vk24/vk24", "ap1#", 10},
                                       {"clear\r", "[confirm]", 10},
                                       {"\r", "#", std::nullopt},
                                       {"devshell", "ap1:/admin#", 10},
                                       {"ls", "ap1:/admin#", 10},
                                       {"exit", "ap1#", 10},
                                       {"show clock", "ap1#", 10}}));
  EXPECT_EQ(doc.find("clear"), std::string::npos);

  p.imagename.reset();
  EXPECT_THROW(poll_device(p, s, {"dir %apimage%"}, f.run()), std::runtime_error);
}

TEST(Poll, ControllerApNames) {
  Fixture f;
  PollProfile w = wlc_profile();
  w.ap_names = {"ap-b", "ap-a"};
  ScriptedSession s;
  poll_device(w, s, {"show ap config %apname% %apname%", "show x"}, f.run());
  EXPECT_EQ(s.commands(),
            (std::vector<std::string>{"show ap config ap-b ap-b", "show ap config ap-a ap-a", "show x"}));
  // Listed names are the device's text: escaped in the attribute, sent as they are.
  w.ap_names = {"ap'1", "a&<b>\"c"};
  ScriptedSession odd;
  std::string doc = poll_device(w, odd, {"show ap config %apname% 'x' <y>"}, f.run());
  EXPECT_EQ(odd.commands(), (std::vector<std::string>{"show ap config ap'1 'x' <y>", "show ap config a&<b>\"c 'x' <y>"}));
  EXPECT_NE(doc.find("<cmd string='show ap config ap&apos;1 'x' <y>'>\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<cmd string='show ap config a&amp;&lt;b&gt;&quot;c 'x' <y>'>\n"), std::string::npos) << doc;

  w.ap_names.clear();
  ScriptedSession none;
  poll_device(w, none, {"show ap config %apname%"}, f.run());
  EXPECT_TRUE(none.sent.empty());
}

TEST(Poll, FailedCommands) {
  Fixture f;
  ScriptedSession s;
  s.failing["show bad"] = "Timeout while running command: show bad (10)";
  PollProfile p = ap_profile();
  std::string doc = poll_device(p, s, {"*show bad", "show bad", "show ok"}, f.run());
  EXPECT_NE(doc.find("<cmd string='show bad'>\nError collecting command: show bad - Timeout while running command: "
                     "show bad (10)\n</cmd>"),
            std::string::npos);
  EXPECT_EQ(s.reopened, 2);
  EXPECT_EQ(f.errors.get("AP cmd error: Timeout while running command: show bad (10)"), 2);
  EXPECT_NE(doc.find("out:show ok"), std::string::npos);

  // The first generation records the error text only.
  PollProfile w = wlc_profile();
  ScriptedSession ws;
  ws.failing["show bad"] = "closed";
  Counter before;
  poll_device(w, ws, {"show bad"}, f.run());
  EXPECT_EQ(ws.reopened, 0);
  EXPECT_EQ(f.errors.size(), 1u);
}

// What arrived up to the output limit is in the document, escaped, on lines of its own
// before the error; the session is opened again and the list goes on.
TEST(Poll, RepliesPastTheOutputLimit) {
  const std::string error = "Error collecting command: show tech - Output limit exceeded (1 MiB): show tech";
  const std::pair<std::string, std::string> cases[] = {
      {"a<b & c>d", "a&lt;b &amp; c&gt;d\n"},
      {"&&\n<<\n", "&amp;&amp;\n&lt;&lt;\n"},
      {"plain\n", "plain\n"},
      {"", ""},
  };
  for (const auto& [kept, body] : cases) {
    SCOPED_TRACE(kept);
    Fixture f;
    ScriptedSession s;
    s.over_limit["show tech"] = kept;
    std::string doc = poll_device(ap_profile(), s, {"show clock", "show tech", "show ok"}, f.run());
    EXPECT_EQ(doc, "<run>\n<cmd string='show clock'>\nout:show clock\n</cmd>\n\n"
                   "<cmd string='show tech'>\n" + body + error + "\n</cmd>\n\n"
                   "<cmd string='show ok'>\nout:show ok\n</cmd>\n\n</run>\n\n");
    EXPECT_EQ(s.reopened, 1);
    EXPECT_EQ(f.errors.get("AP cmd error: Output limit exceeded (1 MiB): show tech"), 1);
  }
}

TEST(Poll, FileModesAndExport) {
  Fixture f;
  ScriptedSession s;
  PollProfile p = ap_profile();
  p.file_name = "kelvarro_2026-12-15T10-00-00.000001_vorsk_ap1.log";
  PollRun r = f.run();
  f.out.file_timestamp = true;
  f.out.dx_enable = true;
  r.sink = f.sink();
  std::string doc = poll_device(p, s, {"show a"}, r);
  const fs::path file = f.dir / p.file_name;
  EXPECT_EQ(read_file(file), doc);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  auto item = *f.q_dx.get();
  EXPECT_EQ(item.first, file.string());
  EXPECT_EQ(item.second, doc);

  // No file, but the export item still names the path.
  f.out.textfile_out = false;
  r.sink = f.sink();
  p.file_name = "vorsk_ap2.log";
  poll_device(p, s, {"show a"}, r);
  EXPECT_FALSE(fs::exists(f.dir / "vorsk_ap2.log"));
  EXPECT_EQ(f.q_dx.get()->first, (f.dir / "vorsk_ap2.log").string());

  // A folder that cannot be written costs the file, not the document: it is counted
  // as a write error and still exported.
  f.out.textfile_out = true;
  r.sink = f.sink();
  r.outputpath = (f.dir / "missing").string();
  for (bool stamped : {true, false}) {
    f.out.file_timestamp = stamped;
    r.sink = f.sink();
    doc = poll_device(p, s, {"show a"}, r);
    const std::string path = (f.dir / "missing" / p.file_name).string();
    EXPECT_EQ(f.errors.get("Output write error: " + path + ": No such file or directory"), stamped ? 1 : 2);
    EXPECT_EQ(f.q_dx.get(), std::make_pair(path, doc));
  }
}

// The file written aside by a writer killed before its rename is written again, and
// renamed: the document gets no more than a new file's mode however open the file was.
TEST(Poll, ATemporaryFileLeftReadableByAllBecomesADocumentForOwnerAndGroupOnly) {
  Fixture f;
  ScriptedSession s;
  PollProfile p = ap_profile();
  p.file_name = "kelvarro_2026-12-15T10-00-00.000001_vorsk_ap1.log";
  const fs::path file = f.dir / p.file_name;
  write_file(file.string() + ".tmp", "<run>\n<cmd str");
  fs::permissions(file.string() + ".tmp", fs::perms(0666));
  f.out.file_timestamp = true;
  PollRun r = f.run();
  const std::string doc = poll_device(p, s, {"show a"}, r);
  EXPECT_EQ(read_file(file), doc);
  const unsigned mode = unsigned(fs::status(file).permissions());
  EXPECT_EQ(mode & ~0640u, 0u) << "mode " << std::oct << mode;
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST(Poll, WriteFailuresAreLoggedCountedAndExported) {
  Fixture f;
  Logger log;
  std::vector<std::string> lines;
  log.add_sink(std::make_unique<Lines>(lines));
  log.set_configured();
  PollRun r = f.run();
  r.log = f.log = &log;
  f.out.dx_enable = true;
  r.sink = f.sink();
  ScriptedSession s;

  // Per-day mode: a folder stands where the day's file belongs.
  PollProfile p = ap_profile();
  fs::create_directory(f.dir / p.file_name);
  std::string doc = poll_device(p, s, {"show a"}, r);
  const std::string path = (f.dir / p.file_name).string();
  EXPECT_EQ(f.errors.get("Output write error: " + path + ": Is a directory"), 1);
  EXPECT_EQ(lines.back(), "CRITICAL ap1                      : OVN-V2410I-E         - Output write error: " + path +
                              ": Is a directory");
  EXPECT_EQ(f.q_dx.get(), std::make_pair(path, doc));

  // Time-stamp mode: the final name cannot be taken, and the file written aside goes.
  PollProfile w = wlc_profile();
  w.log_name = "wlc-a";
  w.file_name = "kelvarro_2026-12-15T10-00-00.000001_wlc_wlc-a.log";
  fs::create_directories(f.dir / w.file_name / "taken");
  f.out.file_timestamp = true;
  r.sink = f.sink();
  doc = poll_device(w, s, {"show a"}, r);
  const std::string stamped = (f.dir / w.file_name).string();
  EXPECT_EQ(lines.back().rfind("CRITICAL wlc-a                    : Output write error: " + stamped + ": ", 0), 0u)
      << lines.back();
  EXPECT_EQ(f.errors.size(), 2u);
  EXPECT_FALSE(fs::exists(stamped + ".tmp"));
  EXPECT_EQ(f.q_dx.get(), std::make_pair(stamped, doc));
}

TEST(Poll, WritesCutShortByAFullDiskLeaveTheFileAsItWas) {
  const std::string earlier = "<run>\n<cmd string='a'>\nout:a\n</cmd>\n\n</run>\n\n";
  struct Case {
    const char* what;
    bool stamped;
    std::optional<std::string> before;  // the file's text before the poll; absent: no file
    std::optional<std::string> after;
  };
  const std::vector<Case> cases{
      {"day file with a document", false, earlier, earlier},
      {"day file with a torn tail", false, earlier + "<run>\n<cmd str", earlier},
      {"no day file yet", false, std::nullopt, std::nullopt},
      {"time-stamp mode", true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    PollProfile p = ap_profile();
    const fs::path file = f.dir / p.file_name;
    if (c.before) write_file(file, *c.before);
    // Room for a few more bytes than the file holds: the document starts to go in.
    const rlim_t limit = c.before ? c.before->size() + 20 : 20;
    int code = with_file_size_limit(limit, [&] {
      ScriptedSession s;
      PollRun r = f.run();
      f.out.file_timestamp = c.stamped;
      f.out.dx_enable = true;
      r.sink = f.sink();
      poll_device(p, s, {"show a long enough command to pass the limit"}, r);
      return f.errors.size() == 1 && f.q_dx.size() == 1 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    if (c.after)
      EXPECT_EQ(read_file(file), *c.after);
    else
      EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  }
}

TEST(Poll, TornDayFilesAreCutBackToTheLastWholeDocument) {
  // What a writer killed part-way may leave: whole documents, then part of one.
  const std::string whole = "<run>\n<cmd string='a'>\nout:a\n</cmd>\n\n</run>\n\n";
  struct Case {
    const char* what;
    std::string before, kept;
  };
  std::vector<Case> cases{
      {"empty file", "", ""},
      {"torn only", "<run>\n<cmd string='a'>\nou", ""},
      {"closing cut short", whole.substr(0, whole.size() - 1), ""},
      {"whole, then torn", whole + "<run>\n<cmd str", whole},
      {"two whole", whole + whole, whole + whole},
  };
  // Torn tails around the sizes a backward search may read in, so that the end of the
  // last whole document falls on and across each boundary; the whole part is long too.
  const std::string long_whole = "<run>\n<cmd string='a'>\n" + std::string(150000, 'o') + "\n</cmd>\n\n</run>\n\n";
  for (std::size_t edge : {4096u, 65536u})
    for (std::size_t n = edge - 9; n <= edge + 1; ++n)
      cases.push_back({"long torn tail", long_whole + "<run>\n" + std::string(n - 6, 'x'), long_whole});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.before.size() - c.kept.size()) + " bytes torn");
    Fixture f;
    ScriptedSession s;
    write_file(f.dir / "vorsk_ap1.log", c.before);
    std::string doc = poll_device(ap_profile(), s, {"*show boot", "show clock"}, f.run());
    EXPECT_TRUE(read_file(f.dir / "vorsk_ap1.log") == c.kept + doc);
    // A file without a whole document counts as none: the first-run line is sent.
    EXPECT_EQ(s.commands().size(), c.kept.empty() ? 2u : 1u);
  }
}
