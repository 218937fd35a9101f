// The poll of one device with a scripted session: directives, document format,
// escaping, failures and the two file modes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "kelvarro/poll.hpp"
#include "support/test_support.hpp"

using namespace kelvarro;
using testsupport::read_file;
using testsupport::TempDir;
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
  int reopened = 0;
};

struct Fixture {
  TempDir dir;
  Counter errors;
  JoinableQueue<std::pair<std::string, std::string>> q_dx;
  std::vector<long> pauses;
  PollRun run() {
    PollRun r;
    r.outputpath = dir.path().string();
    r.q_dx = &q_dx;
    r.error_stats = &errors;
    r.log = &program_logger();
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

TEST(Poll, FileModesAndExport) {
  Fixture f;
  ScriptedSession s;
  PollProfile p = ap_profile();
  p.file_name = "kelvarro_2026-12-15T10-00-00.000001_vorsk_ap1.log";
  PollRun r = f.run();
  r.file_timestamp = true;
  r.dx_enable = true;
  std::string doc = poll_device(p, s, {"show a"}, r);
  const fs::path file = f.dir / p.file_name;
  EXPECT_EQ(read_file(file), doc);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  auto item = f.q_dx.get();
  EXPECT_EQ(item.first, file.string());
  EXPECT_EQ(item.second, doc);

  // No file, but the export item still names the path.
  r.textfile_out = false;
  p.file_name = "vorsk_ap2.log";
  poll_device(p, s, {"show a"}, r);
  EXPECT_FALSE(fs::exists(f.dir / "vorsk_ap2.log"));
  EXPECT_EQ(f.q_dx.get().first, (f.dir / "vorsk_ap2.log").string());

  // A folder that cannot be written ends the poll with an error and exports nothing.
  r.textfile_out = true;
  r.outputpath = (f.dir / "missing").string();
  EXPECT_THROW(poll_device(p, s, {"show a"}, r), std::runtime_error);
  EXPECT_EQ(f.q_dx.size(), 0u);
}
