// The simulated devices' shells driven through a scripted in-memory connection: the
// client's side is a list of steps "once the device has written X, type Y", played
// in one thread, so every test is deterministic and ends when the script does.
#include "tools/devsim/shell.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/text.hpp"
#include "tools/devsim/fleet.hpp"

namespace devsim {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// One exchange of the scripted client. ScriptConn looks for expect as a plain substring, so
// unrelated output before it is skipped, and an empty expect matches at once. An empty send makes
// a checkpoint: the text must have appeared, but nothing is typed and no line reaches the
// transcript.
struct Step {
  std::string expect;  // text the device must have written (after the previous step's)
  std::string send;    // then the client sends this
};

// A connection whose client follows a script. When the device waits for input that
// the script does not hold yet (its expected text has not been written), the client
// hangs up and notes where the script stalled.
class ScriptConn : public Conn {
 public:
  ScriptConn(std::string transport, std::vector<Step> steps)
      : transport_(std::move(transport)), steps_(std::move(steps)) {}

  // Throws once the device has closed the connection, as read() does, so code that goes on after a
  // hang-up is thrown out instead of adding to out.
  void write(std::string_view bytes) override {
    if (closed_) throw ConnClosed("closed");
    writes.emplace_back(bytes);
    out += bytes;
  }

  // The timeout is ignored: the device's output up to this call is already in out, so the step can
  // be judged at once. Running out of steps also throws, which is how a session that never sends
  // "quit" comes to an end.
  std::string read(std::chrono::milliseconds) override {
    if (closed_ || next_ == steps_.size()) throw ConnClosed("end of script");
    const Step& s = steps_[next_];
    auto at = out.find(s.expect, seen_);
    if (at == std::string::npos) {
      // Remembered so that finished() turns false and the failure message can name the missing
      // text. The step index stays where it is.
      stalled = s.expect;
      throw ConnClosed("stalled");
    }
    // The search resumes behind the match, so a prompt that was already matched cannot satisfy the
    // next step. Two steps that both expect "lab-dev>" need two prompts in the output.
    seen_ = at + s.expect.size();
    ++next_;
    return s.send;
  }

  // Called from the device's side only; the script running out throws without setting the flag.
  // That keeps closed_by_device() apart from the client having left.
  void close() override { closed_ = true; }
  std::string_view transport() const override { return transport_; }

  // True once the last step has been handed over. It says nothing about how the device reacted to
  // that last input, which tests check through out, tail() or the transcript.
  bool finished() const { return next_ == steps_.size() && stalled.empty(); }
  bool closed_by_device() const { return closed_; }
  // What the device wrote after the last step was delivered.
  std::string tail() const { return out.substr(seen_); }

  std::string out;
  // One entry per write() call, while out joins them all. Tests of chunked output and split
  // prompts need these boundaries; the script's matching works on out and does not see them.
  std::vector<std::string> writes;
  std::string stalled;

 private:
  std::string transport_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::size_t seen_ = 0;
  bool closed_ = false;
};

// The values the scripts rely on: login "admin" with "pw", enable password "en", prompt "lab-dev".
// The name "dev" is also the key under which Run::lines() looks up the transcript, so the two must
// change together.
json base_device(const std::string& kind) {
  return {{"name", "dev"},        {"kind", kind},           {"address", "127.9.0.1"},
          {"user", "admin"},      {"password", "pw"},       {"enable_password", "en"},
          {"prompt", "lab-dev"}};
}

// Sends the JSON through the real fleet parser, so tests use the same keys and defaults as a fleet
// file. The device is moved out of the fleet, which is destroyed on return.
std::unique_ptr<Device> device_of(json j) {
  // json::array is spelled out because a braced list with a single element is ambiguous in
  // nlohmann::json and might not become an array.
  Fleet f = parse_fleet({{"devices", json::array({std::move(j)})}});
  return std::move(f.devices.front());
}

// Keeps everything a finished session leaves behind, so a test can inspect the device's counters,
// the raw output and the recorded lines after run() returns.
struct Run {
  std::unique_ptr<Device> device;
  ScriptConn conn;
  Transcript transcript;
  std::vector<std::string> lines() const { return transcript.lines("dev"); }
};

// Plays the whole session before returning: run_shell calls the connection's read() and write()
// directly in this thread. The JSON is taken by value, so a test can change its own copy and run
// it again.
std::unique_ptr<Run> run(json device, const std::string& transport, std::vector<Step> steps) {
  auto r = std::unique_ptr<Run>(new Run{device_of(std::move(device)), ScriptConn(transport, std::move(steps)), Transcript()});
  run_shell(*r->device, r->conn, r->transcript, 1);
  return r;
}

// The steps that log in and reach the privileged prompt of each kind.
std::vector<Step> gen1_login() { return {{"User: ", "admin\n"}, {"Password:", "pw\n"}}; }
// The first "Password: " belongs to the login and the second to enable; the user prompt "lab-dev>"
// between them keeps the two apart.
std::vector<Step> gen2_telnet_login() {
  return {{"Username: ", "admin\n"}, {"Password: ", "pw\n"}, {"lab-dev>", "enable\n"}, {"Password: ", "en\n"}};
}
std::vector<Step> ssh_enable() { return {{"lab-dev>", "enable\n"}, {"Password: ", "en\n"}}; }

// Lets a test append its own steps to a shared login. The left list is taken by value, so the
// caller's list is not changed.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- dialogues ---

TEST(ShellLogin, EachKindAndTransportReachesItsCommandPrompt) {
  // login holds the steps before the final prompt; the loop adds one more that waits for prompt
  // and types quit. With an empty login the device must show that prompt without being asked
  // anything.
  struct Case {
    std::string kind, transport;
    bool start_enabled;
    std::vector<Step> login;
    std::string prompt;
  };
  const std::vector<Case> cases{
      {"gen1", "telnet", false, gen1_login(), "lab-dev >"},
      {"gen1", "ssh", false, gen1_login(), "lab-dev >"},
      {"gen2", "telnet", false, gen2_telnet_login(), "lab-dev#"},
      {"gen2", "ssh", false, ssh_enable(), "lab-dev#"},
      {"vorsk", "telnet", false, gen2_telnet_login(), "lab-dev#"},
      {"tillo_qca", "ssh", false, ssh_enable(), "lab-dev#"},
      // Starting privileged: a Telnet login lands on "#", an SSH shell starts there.
      {"tillo", "telnet", true, {{"Username: ", "admin\n"}, {"Password: ", "pw\n"}}, "lab-dev#"},
      {"gen2", "ssh", true, {}, "lab-dev#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " over " + c.transport);
    json d = base_device(c.kind);
    if (c.start_enabled) d["start_enabled"] = true;
    auto r = run(d, c.transport, c.login + std::vector<Step>{{c.prompt, "quit\n"}});
    EXPECT_TRUE(r->conn.finished()) << "stalled at: " << r->conn.stalled;
    EXPECT_TRUE(r->conn.closed_by_device());
    // Passwords are read but never echoed.
    EXPECT_EQ(r->conn.out.find("pw"), std::string::npos);
    // The enable password is searched for together with its line end, because a bare "en" would
    // also match the echoed word "enable".
    EXPECT_EQ(r->conn.out.find("en\r\n"), std::string::npos);
    EXPECT_EQ(r->lines().back(), "quit");
  }
}

TEST(ShellLogin, Gen2OverSshAsksNoUserNameAndShowsTheUserPromptFirst) {
  // The step matches without waiting for any text, and the session ends at the following read. The
  // check on writes.front() demands that the prompt is the very first write and arrives in one
  // piece.
  auto r = run(base_device("gen2"), "ssh", {{"", "\n"}});
  EXPECT_EQ(r->conn.writes.front(), "lab-dev>");
}

TEST(ShellLogin, RefusedPasswordsAreAskedAgainCountedAndEndInAHangUp) {
  for (std::string kind : {"gen1", "vorsk"}) {
    SCOPED_TRACE(kind);
    json d = base_device(kind);
    d["faults"] = {{"reject_password", true}};
    d["max_login_failures"] = 2;
    std::string user = kind == "gen1" ? "User: " : "Username: ";
    // The correct password is sent both times, so it is the fault that refuses it. "Password:"
    // without the trailing space matches the question of both kinds. With the limit at 2, the
    // second refusal must close the connection instead of asking for a user a third time.
    auto r = run(d, "telnet", {{user, "admin\n"}, {"Password:", "pw\n"}, {user, "admin\n"}, {"Password:", "pw\n"}});
    EXPECT_TRUE(r->conn.finished());
    EXPECT_TRUE(r->conn.closed_by_device());
    EXPECT_EQ(r->device->password_attempts, 2);
    EXPECT_EQ(r->conn.out.find("lab-dev"), std::string::npos);  // never a prompt
  }
}

TEST(ShellLogin, WrongUserOrPasswordIsRefusedButARightOneAfterwardsLogsIn) {
  // Expecting "Login refused." directly followed by "User: " shows that a refusal restarts the
  // login at the user name, not at the password.
  auto r = run(base_device("gen1"), "telnet",
               {{"User: ", "admin\n"}, {"Password:", "nope\n"}, {"Login refused.\r\nUser: ", "admin\n"},
                {"Password:", "pw\n"}, {"lab-dev >", "quit\n"}});
  EXPECT_TRUE(r->conn.finished()) << r->conn.stalled;
}

TEST(ShellEnable, RefusedEnableAnswersAccessDeniedAndTheUserPromptAgain) {
  json d = base_device("gen2");
  d["faults"] = {{"wrong_enable", true}};
  // The SSH session starts at the user prompt without a login dialogue in the shell, so the two
  // password attempts counted below both come from enable.
  auto r = run(d, "ssh", ssh_enable() + std::vector<Step>{{"% Access denied\r\nlab-dev>", "enable\n"},
                                                          {"Password: ", "en\n"},
                                                          {"lab-dev>", "quit\n"}});
  EXPECT_TRUE(r->conn.finished()) << r->conn.stalled;
  EXPECT_EQ(r->conn.out.find("lab-dev#"), std::string::npos);
  EXPECT_EQ(r->device->password_attempts, 2);
}

TEST(ShellEnable, EnableWhenPrivilegedOrWithoutEnablePasswordAsksNothing) {
  json d = base_device("vorsk");
  d["enable_password"] = "";
  // Each expected text joins the echoed command to the prompt that follows. A question between
  // them would break the match and stall the script.
  auto r = run(d, "ssh", {{"lab-dev>", "enable\n"}, {"enable\r\nlab-dev#", "enable\n"}, {"enable\r\nlab-dev#", "quit\n"}});
  EXPECT_TRUE(r->conn.finished()) << r->conn.stalled;
  EXPECT_EQ(r->conn.out.find("Password"), std::string::npos);
}

// --- line ends and echo ---

TEST(ShellInput, EveryClientLineEndEndsOneLineEvenWhenSplitAcrossReads) {
  // The "\n" that opens the second read completes the "\r" of the first, and a NUL after "\r" is
  // swallowed likewise, so neither yields an empty line. The s suffix is needed because a plain
  // literal converted to std::string would stop at the embedded NUL.
  auto r = run(base_device("gen2"), "ssh",
               {{"lab-dev>", "a\r"},  // its "\n" comes with the next read
                {"lab-dev>", "\nb\r\0c\n"s},
                {"c\r\n", "d\r"},
                {"lab-dev>", "\0e\r\nquit\r"s}});
  EXPECT_EQ(r->lines(), (std::vector<std::string>{"a", "b", "c", "d", "e", "quit"}));
}

TEST(ShellOutput, CommandIsEchoedThenOutputWithCrLfThenThePromptOnItsOwnLine) {
  json d = base_device("gen2");
  d["replies"] = {{"show thing", "one\ntwo"}};
  auto r = run(d, "ssh", {{"lab-dev>", "show   thing\r"}, {"lab-dev>", "\r"}, {"lab-dev>", "quit\r"}});
  // The echo keeps the three spaces as typed, although the reply was found under "show thing" with
  // one. Each "\n" of the reply goes out as "\r\n", its last line gets a line end too, and the
  // empty command yields just another prompt.
  EXPECT_NE(r->conn.out.find("lab-dev>show   thing\r\none\r\ntwo\r\nlab-dev>\r\nlab-dev>"), std::string::npos)
      << r->conn.out;
}

TEST(ShellOutput, UnknownCommandsGetTheDefaultReply) {
  json d = base_device("gen1");
  d["default_reply"] = "no such thing";
  auto r = run(d, "telnet", gen1_login() + std::vector<Step>{{"lab-dev >", "show nothing\n"}, {"no such thing\r\nlab-dev >", "quit\n"}});
  EXPECT_TRUE(r->conn.finished()) << r->conn.stalled;
}

// --- paging ---

TEST(ShellPaging, Gen1PagesUntilPagingIsDisabledAndTheClientsKeysAreRecorded) {
  json d = base_device("gen1");
  d["page_lines"] = 5;
  // Enter at the pager asks for the next page, while "q" works without a line end. The "System Up
  // Time" step types nothing; it proves that the second listing reaches that line before the
  // prompt returns.
  auto r = run(d, "ssh",
               gen1_login() + std::vector<Step>{{"lab-dev >", "show sysinfo\n"},
                                                {"--More-- or (q)uit", "\n"},
                                                {"--More-- or (q)uit", "q"},
                                                {"lab-dev >", "config paging disable\n"},
                                                {"lab-dev >", "show sysinfo\n"},
                                                {"System Up Time", ""},
                                                {"lab-dev >", "quit\n"}});
  EXPECT_TRUE(r->conn.finished()) << r->conn.stalled;
  const std::string& out = r->conn.out;
  // "q" dropped the rest of the first listing, so the uptime shows only once.
  auto first = out.find("System Up Time");
  ASSERT_NE(first, std::string::npos);
  EXPECT_GT(first, out.find("config paging disable"));
  // The search starts at the echoed command because the first listing did contain pager prompts.
  EXPECT_EQ(out.find("--More--", out.find("config paging disable")), std::string::npos);
  // The empty entry is the Enter pressed at the pager, and "q" is recorded as an entry of its own
  // although no line end followed it.
  EXPECT_EQ(r->lines(), (std::vector<std::string>{"admin", "pw", "show sysinfo", "", "q",
                                                  "config paging disable", "show sysinfo", "quit"}));
}

TEST(ShellPaging, TermLenZeroEndsPagingOnTheOtherKinds) {
  json d = base_device("gen2");
  // Two lines per page would make the version listing stop at the pager if "term len 0" had no
  // effect.
  d["page_lines"] = 2;
  auto r = run(d, "ssh", {{"lab-dev>", "term len 0\r"}, {"lab-dev>", "show version\r"}, {"Serial", ""}, {"lab-dev>", "quit\r"}});
  EXPECT_TRUE(r->conn.finished()) << r->conn.stalled;
  EXPECT_EQ(r->conn.out.find("--More--"), std::string::npos);
}

// --- questions ---

TEST(ShellQuestions, AnswersAreReadRecordedEchoedAndDecideWhatFollows) {
  struct Case {
    std::string kind, command, question, answer, after;
  };
  const std::vector<Case> cases{
      {"gen1", "save config", "(y/n) ", "y", "Configuration saved."},
      {"gen1", "save config", "(y/n) ", "n", "Configuration not saved."},
      {"gen2", "clear logging", "[confirm]", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " / " + c.answer);
    std::vector<Step> steps = c.kind == "gen1" ? gen1_login() : std::vector<Step>{};
    std::string prompt = c.kind == "gen1" ? "lab-dev >" : "lab-dev>";
    // The third step demands the echoed answer and the outcome right after each other, for example
    // "y\r\nConfiguration saved.", before the prompt is looked for.
    steps = steps + std::vector<Step>{{prompt, c.command + "\n"}, {c.question, c.answer + "\n"},
                                      {c.answer + "\r\n" + c.after, ""}, {prompt, "quit\n"}};
    auto r = run(base_device(c.kind), "ssh", steps);
    EXPECT_TRUE(r->conn.finished()) << r->conn.stalled;
    auto lines = r->lines();
    // Also protects the index below: with fewer than two lines, size() - 2 would wrap around. The
    // answer stands second to last because quit follows it.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], c.answer);
  }
}

TEST(ShellQuestions, ConfiguredReplyWithQuestionsAndPromptSuffix) {
  json d = base_device("vorsk");
  d["start_enabled"] = true;
  d["replies"] = {{"devshell", {{"output", "entering"}, {"prompt_suffix", ":/admin"}}},
                  {"wipe", {{"questions", {"Wipe? ", "Really? "}}, {"after", "wiped"}}}};
  // The suffix goes between the name and the "#" and lasts across commands: "wipe" runs under
  // "lab-dev:/admin#", and "exit" goes back to "lab-dev#" without ending the session. The two
  // questions of "wipe" are asked in order, and its closing text follows the second answer.
  auto r = run(d, "ssh",
               {{"lab-dev#", "devshell\r"}, {"entering\r\nlab-dev:/admin#", "wipe\r"}, {"Wipe? ", "y\r"},
                {"Really? ", "y\r"}, {"y\r\nwiped\r\nlab-dev:/admin#", "exit\r"}, {"exit\r\n", ""}, {"lab-dev#", "quit\r"}});
  EXPECT_TRUE(r->conn.finished()) << r->conn.stalled << "\n" << r->conn.out;
}

// The value of a "label..... value" line, cut the way the poller cuts it.
std::string value_after_dots(const std::string& out, const std::string& label) {
  // The first line containing the label counts. The last dot of the leader is followed by a space,
  // so cutting at ". " leaves the value as the second piece; at(1) throws if the line has no such
  // cut. Stripping removes the "\r" that splitting at "\n" leaves behind.
  for (const auto& line : base::split(out, "\n"))
    if (line.find(label) != std::string::npos) return base::strip(base::split(line, ". ").at(1));
  return "(missing)";
}

// --- transfer uploads of the first generation ---

std::vector<Step> upload(const std::string& answer) {
  // The settings may be given in separate commands because the device keeps them until "start",
  // which lists them and then waits for the answer.
  return gen1_login() + std::vector<Step>{{"lab-dev >", "transfer upload mode tftp\n"},
                                          {"lab-dev >", "transfer upload datatype ap-crash-data\n"},
                                          {"lab-dev >", "transfer upload filename ap1.lrad.crash\n"},
                                          {"lab-dev >", "transfer upload serverip 127.0.0.1\n"},
                                          {"lab-dev >", "transfer upload path /\n"},
                                          {"lab-dev >", "transfer upload start\n"},
                                          {"(y/N)", answer + "\n"},
                                          {"lab-dev >", "quit\n"}};
}

// The report between the answer and the next prompt.
std::string report(const ScriptConn& conn) {
  // Needs the question in the output, since substr throws when q is npos. The last prompt is the
  // one at which quit was typed, so the cut holds the answer's echo and the report.
  auto q = conn.out.find("(y/N)");
  return conn.out.substr(q, conn.out.rfind("lab-dev >") - q);
}

TEST(ShellTransfer, StartShowsTheSettingsAsksAndReportsSuccessOrTheDevicesFailure) {
  auto ok = run(base_device("gen1"), "telnet", upload("y"));
  ASSERT_TRUE(ok->conn.finished()) << ok->conn.stalled;
  EXPECT_EQ(value_after_dots(ok->conn.out, "TFTP Filename"), "ap1.lrad.crash");
  EXPECT_EQ(value_after_dots(ok->conn.out, "Data Type"), "AP Crash Data");
  EXPECT_NE(report(ok->conn).find("successful"), std::string::npos);

  json d = base_device("gen1");
  d["faults"] = {{"upload_failure", "TFTP server refused the file"}};
  auto failed = run(d, "telnet", upload("y"));
  EXPECT_EQ(report(failed->conn).find("successful"), std::string::npos);
  EXPECT_NE(report(failed->conn).find("TFTP server refused the file"), std::string::npos);

  auto no = run(base_device("gen1"), "telnet", upload("n"));
  EXPECT_NE(report(no->conn).find("Transfer cancelled."), std::string::npos);
}

TEST(ShellTransfer, StartWithoutServerAddressStillAsksThenReportsWhatIsMissing) {
  // The refused mode is matched by its error text, so the script then runs one prompt behind: the
  // next step matches the prompt printed after that error. The "(y/N)" step skips ahead and brings
  // both sides level again.
  auto r = run(base_device("gen1"), "telnet",
               gen1_login() + std::vector<Step>{{"lab-dev >", "transfer upload mode scp\n"},
                                                {"Invalid transfer mode: scp", "transfer upload datatype config\n"},
                                                {"lab-dev >", "transfer upload filename x.cfg\n"},
                                                {"lab-dev >", "transfer upload start\n"},
                                                {"(y/N)", "y\n"},
                                                {"lab-dev >", "quit\n"}});
  ASSERT_TRUE(r->conn.finished()) << r->conn.stalled;
  EXPECT_NE(report(r->conn).find("server IP address is not set"), std::string::npos);
  EXPECT_EQ(report(r->conn).find("successful"), std::string::npos);
}

// --- controller outputs, read the way the poller reads them ---

TEST(ControllerOutputs, SysinfoCertificateAndVersionCarryTheFleetValues) {
  json g1 = base_device("gen1");
  g1["version"] = "8.10.7.2";
  g1["uptime"] = "3 days 2 hrs 1 mins 0 secs";
  g1["certificate"] = {{"not_after", "2031-07-04 05:06:07"}};
  auto r = run(g1, "ssh", gen1_login() + std::vector<Step>{{"lab-dev >", "config paging disable\n"},
                                                           {"lab-dev >", "show sysinfo\n"},
                                                           {"lab-dev >", "show certificate all\n"},
                                                           {"lab-dev >", "quit\n"}});
  const std::string& out = r->conn.out;
  EXPECT_EQ(value_after_dots(out, "System Name"), "lab-dev");
  EXPECT_EQ(value_after_dots(out, "Product Version"), "8.10.7.2");
  EXPECT_EQ(value_after_dots(out, "System Up Time"), "3 days 2 hrs 1 mins 0 secs");
  // The line ends on both sides pin the whole line, so a longer certificate name cannot match.
  auto device_cert = out.find("\nCertificate Name: Orvane SHA1 device cert\r\n");
  auto end = out.find("End   :", device_cert);
  ASSERT_NE(device_cert, std::string::npos);
  EXPECT_LT(device_cert, end);
  // 7 is the length of "End   :". The cut runs to the end of that line, and stripping drops the
  // padding and the "\r".
  EXPECT_EQ(base::strip(out.substr(end + 7, out.find('\n', end) - end - 7)), "Jul 04 05:06:07 2031 GMT");
  // Ties the date to the device certificate: its end must come before the CA certificate's
  // heading.
  EXPECT_LT(end, out.find("\nCA cert\r\n"));

  json g2 = base_device("gen2");
  g2["version"] = "17.12.1";
  g2["family"] = "Quarn9";
  auto v = run(g2, "ssh", {{"lab-dev>", "show version\r"}, {"lab-dev>", "quit\r"}});
  std::smatch m;
  // The lazy version group stops at the first blank or comma, so "17.12.1," yields "17.12.1". A
  // dot does not match a line end in this grammar, so the banner has to stand on one line.
  std::regex banner(R"(Orvane Vorsk Software \[Sarnow\], (\w+) Software.* Version (\S+?)[\s,])");
  ASSERT_TRUE(std::regex_search(v->conn.out, m, banner));
  EXPECT_EQ(m[1], "Quarn9");
  EXPECT_EQ(m[2], "17.12.1");
  EXPECT_NE(v->conn.out.find("lab-dev uptime is 2 weeks, 3 days, 4 hours, 30 minutes\r\n"), std::string::npos);
}

TEST(ControllerOutputs, CrashFileLinesStartWithTheFileNameAndHoldLrad) {
  json d = base_device("gen1");
  d["crash_files"] = {"ap-1_lrad.crash", "ap-2_lrad.crash"};
  auto r = run(d, "ssh", gen1_login() + std::vector<Step>{{"lab-dev >", "show ap crash-file\n"}, {"lab-dev >", "quit\n"}});
  std::vector<std::string> found;
  for (const auto& line : base::split_lines(r->conn.out))
    if (line.find("lrad") != std::string::npos) found.push_back(base::split_words(line).front());
  EXPECT_EQ(found, (std::vector<std::string>{"ap-1_lrad.crash", "ap-2_lrad.crash"}));
}

// --- faults ---

TEST(ShellFaults, SilenceRecordsEverythingAndAnswersNothing) {
  json from_start = base_device("gen1");
  from_start["faults"] = {{"silent", "from_start"}};
  auto a = run(from_start, "telnet", {{"", "admin\n"}, {"", "show sysinfo\n"}});
  EXPECT_EQ(a->conn.out, "");
  EXPECT_EQ(a->lines(), (std::vector<std::string>{"admin", "show sysinfo"}));

  json after_login = base_device("gen1");
  after_login["faults"] = {{"silent", "after_login"}};
  auto b = run(after_login, "telnet", gen1_login() + std::vector<Step>{{"", "show sysinfo\n"}});
  EXPECT_EQ(b->conn.out.find("lab-dev >"), std::string::npos);
  EXPECT_EQ(b->lines().back(), "show sysinfo");

  json after_two = base_device("gen2");
  after_two["faults"] = {{"silent_after_commands", 2}};
  // Three prompts are awaited: the opening one and those after "one" and "two". The second command
  // is thus still answered in full, and the silence starts with the third, which is not even
  // echoed.
  auto c = run(after_two, "ssh", {{"lab-dev>", "one\r"}, {"lab-dev>", "two\r"}, {"lab-dev>", "three\r"}, {"", "four\r"}});
  EXPECT_TRUE(c->conn.finished());
  EXPECT_EQ(c->conn.tail(), "");
  EXPECT_EQ(c->conn.out.find("three"), std::string::npos);
  EXPECT_EQ(c->lines(), (std::vector<std::string>{"one", "two", "three", "four"}));
}

// The faults aimed at a command by name hit that command wherever it comes in the session.
TEST(ShellFaults, SilenceAndHangUpAimedAtANamedCommand) {
  json d = base_device("gen2");
  d["replies"] = {{"show long", std::string(100, 'x')}};
  // Written with two spaces on purpose: the fault must still hit the command typed with one.
  d["faults"] = {{"silent_from", {"show  long"}}};
  auto quiet = run(d, "ssh", {{"lab-dev>", "one\r"}, {"lab-dev>", "show long\r"}, {"", "two\r"}});
  EXPECT_TRUE(quiet->conn.finished());
  EXPECT_EQ(quiet->conn.out.find("xxx"), std::string::npos);
  EXPECT_EQ(quiet->lines(), (std::vector<std::string>{"one", "show long", "two"}));

  // Replaces the whole faults object, so the silence of the first run is gone while the configured
  // reply stays.
  d["faults"] = {{"close_in_output", {"show long"}}};
  auto cut = run(d, "ssh", {{"lab-dev>", "one\r"}, {"lab-dev>", "show long\r"}, {"", "more\r"}});
  EXPECT_TRUE(cut->conn.closed_by_device());
  // 11 is the length of "show long\r\n", so tail starts with the first byte of the reply. Of its
  // 100 bytes, some but not all must have gone out.
  const std::string tail = cut->conn.out.substr(cut->conn.out.find("show long\r\n") + 11);
  EXPECT_GT(tail.size(), 10u);
  EXPECT_LT(tail.size(), 100u);
  EXPECT_EQ(cut->lines().back(), "show long");
}

TEST(ShellFaults, CloseInCommandCutsThatOutputInTheMiddle) {
  json d = base_device("gen2");
  d["replies"] = {{"show long", std::string(100, 'x')}};
  // Commands are counted from 1: "term len 0" is the first and "show long" the second.
  d["faults"] = {{"close_in_command", 2}};
  auto r = run(d, "ssh", {{"lab-dev>", "term len 0\r"}, {"lab-dev>", "show long\r"}, {"", "more\r"}});
  EXPECT_TRUE(r->conn.closed_by_device());
  EXPECT_EQ(r->conn.stalled, "");
  std::string tail = r->conn.out.substr(r->conn.out.find("show long\r\n") + 11);
  EXPECT_GT(tail.size(), 10u);
  EXPECT_LT(tail.size(), 100u);
  EXPECT_EQ(r->lines().back(), "show long");  // nothing read after the hang-up
}

TEST(ShellFaults, SlowOutputGoesOutInChunksAndTheSplitPromptInTwoWrites) {
  json d = base_device("gen2");
  d["replies"] = {{"show x", "0123456789abcdef"}};
  d["faults"] = {{"slow_output", {{"chunk_bytes", 4}, {"delay_ms", 1}}},
                 {"split_prompt", {{"pause_ms", 1}}}};
  auto r = run(d, "ssh", {{"lab-dev>", "show x\r"}, {"lab-dev>", "quit\r"}});
  ASSERT_TRUE(r->conn.finished()) << r->conn.stalled;
  const auto& w = r->conn.writes;
  // The prompt's 8 characters are cut in half, 4 and 4.
  EXPECT_EQ(w[0], "lab-");  // the first prompt, split
  EXPECT_EQ(w[1], "dev>");
  // "show x\r\n0123456789abcdef\r\n" in pieces of 4, then the split prompt again.
  std::vector<std::string> expected{"show", " x\r\n", "0123", "4567", "89ab", "cdef", "\r\n", "lab-", "dev>"};
  // Echo and output are chunked as one stream: 8 + 16 + 2 = 26 bytes make six pieces of 4 and one
  // of 2. Chunks therefore cross the border between words and line ends.
  EXPECT_EQ(std::vector<std::string>(w.begin() + 2, w.begin() + 2 + expected.size()), expected);
}

TEST(ShellFaults, SplitPromptLeavesDialoguesWholeUnlessAskedTo) {
  json d = base_device("gen1");
  d["faults"] = {{"split_prompt", {{"pause_ms", 1}, {"dialogues", true}}}};
  auto r = run(d, "ssh", gen1_login() + std::vector<Step>{{"lab-dev >", "quit\n"}});
  // "User: " has 6 characters, cut 3 and 3. The login script still matches because it searches the
  // joined output.
  EXPECT_EQ(r->conn.writes[0], "Use");
  EXPECT_EQ(r->conn.writes[1], "r: ");
}

TEST(ShellFaults, Utf8FaultsReachOnlyTheNamedCommandsOutputs) {
  json d = base_device("gen2");
  d["replies"] = {{"show a", "alpha\nbeta"}, {"show b", "gamma"}};
  d["faults"] = {{"invalid_utf8", {"show a"}}, {"split_utf8", {"show b"}}};
  auto r = run(d, "ssh", {{"lab-dev>", "show a\r"}, {"lab-dev>", "show b\r"}, {"lab-dev>", "quit\r"}});
  EXPECT_NE(r->conn.out.find("alpha\xff\xfe\r\nbeta"), std::string::npos);
  // 0 can stand for "not found" because the first write is the prompt and never ends in "gamma".
  std::size_t split = 0;
  for (std::size_t i = 0; i + 1 < r->conn.writes.size(); ++i)
    if (r->conn.writes[i].ends_with("gamma\xe2") && r->conn.writes[i + 1].starts_with("\x86\x92\r\n")) split = i;
  EXPECT_NE(split, 0u);
}

TEST(ShellFaults, LargeOutputHasTheConfiguredSize) {
  json d = base_device("gen2");
  d["faults"] = {{"large_output", {{"command", "show tech"}, {"bytes", 200000}}}};
  auto r = run(d, "ssh", {{"lab-dev>", "term len 0\r"}, {"lab-dev>", "show tech\r"}, {"lab-dev>", "quit\r"}});
  ASSERT_TRUE(r->conn.finished());
  EXPECT_GE(r->conn.out.size(), 200000u);
  // The margin above 200000 leaves room for echoes, prompts and line ends.
  EXPECT_LT(r->conn.out.size(), 220000u);
}

TEST(ShellRobustness, AClientThatLeavesMidDialogueEndsTheSessionQuietly) {
  // "adm" has no line end, so the next read finds the script exhausted while the name is still
  // incomplete, and the fragment must not be recorded as a line.
  auto r = run(base_device("vorsk"), "telnet", {{"Username: ", "adm"}});
  EXPECT_TRUE(r->conn.finished());
  EXPECT_TRUE(r->lines().empty());
}

TEST(ShellRobustness, ABrokenConnectionNeverEscapesRunShell) {
  struct Broken : ScriptConn {
    using ScriptConn::ScriptConn;
    // Throws a plain runtime_error rather than ConnClosed, so run_shell has to cope with failures
    // other than an orderly hang-up, and still close the connection.
    void write(std::string_view) override { throw std::runtime_error("socket broke"); }
  };
  auto d = device_of(base_device("gen1"));
  Broken conn("telnet", {});
  Transcript t;
  EXPECT_NO_THROW(run_shell(*d, conn, t, 1));
  EXPECT_TRUE(conn.closed_by_device());
}

// --- APs hand their own commands to the AP command set ---

TEST(ShellAp, ApCommandsAnswerWhatTheShellDoesNotKnow) {
  json d = base_device("vorsk");
  d["start_enabled"] = true;
  // The steps wait for prompts alone and would also get through if a command were rejected, so the
  // two checks on the text below decide the result.
  auto r = run(d, "ssh", {{"lab-dev#", "term len 0\r"}, {"lab-dev#", "debug capwap con cli\r"},
                          {"lab-dev#", "show version\r"}, {"lab-dev#", "quit\r"}});
  ASSERT_TRUE(r->conn.finished());
  EXPECT_NE(r->conn.out.find("Orvane Vorsk Software"), std::string::npos);
  // The two set-up commands answer with nothing but the prompt.
  EXPECT_NE(r->conn.out.find("term len 0\r\nlab-dev#debug capwap con cli\r\nlab-dev#"), std::string::npos);
}

}  // namespace
}  // namespace devsim
