// A controller stage fed through a scripted first-generation controller: the crash-file
// stage uploads each crash file the controller lists through one upload dialogue,
// skips a name it must not send back, and counts a refused upload, all of it through
// the context's sink.
#include <gtest/gtest.h>

#include "kelvarro/controller_stage.hpp"
#include "support/fake_transport.hpp"
#include "support/recording_sink.hpp"

namespace {

using testsupport::FakeTransport;
using Steps = std::vector<FakeTransport::Step>;

FakeTransport::Step bytes(std::string b) { return FakeTransport::bytes(std::move(b)); }

// The controller's reply to a command: its echo, the text, the prompt.
FakeTransport::Step answer(const std::string& command, const std::string& text = "") {
  // An empty text leaves just the echo and the prompt, which is how the commands that set a
  // transfer value are answered. For the y that confirms an upload the reply is the echo, the
  // outcome line and then the prompt.
  return bytes(command + "\r\n" + text + "(wlc9) >");
}

TEST(ControllerStage, CrashFilesGoThroughOneUploadDialogueEach) {
  auto wlc = std::make_shared<marrik::Wlc>(marrik::WlcParams{
      .hostname = "wlc9", .ipaddr = "10.0.0.9", .username = "u", .password = "pw", .mode = "ssh", .generation = 1});
  // Three names are listed, and the middle one holds a BEL byte. The escape \x07 ends where it
  // does because x is no hex digit; a letter from a to f in its place would be read as part of the
  // escape.
  const std::string listing =
      "AP crash files:\r\n\r\nap1_lrad_crash.txt  1 bytes\r\nap\x07x_lrad_crash.txt  2 bytes\r\n"
      "ap2_lrad_crash.txt  3 bytes\r\n";
  // Replies stand in the order of the dialogue: five steps for login, system name and listing,
  // then seven for each upload, 19 in all.
  Steps script{bytes("User: "), bytes("Password:"), bytes("(wlc9) >"),
               answer("show sysinfo", "System Name...................... wlc9\r\n"),
               answer("show ap crash-file", listing)};
  // The first upload succeeds, the second is refused.
  const std::vector<std::pair<std::string, std::string>> uploads{
      {"ap1_lrad_crash.txt", "File transfer operation completed successfully.\r\n"},
      {"ap2_lrad_crash.txt", "TFTP transfer failed: no such server.\r\n"}};
  for (const auto& [file, outcome] : uploads) {
    for (const std::string& line : {std::string("transfer upload mode tftp"),
                                    std::string("transfer upload datatype ap-crash-data"),
                                    "transfer upload filename " + file, std::string("transfer upload serverip 192.0.2.1"),
                                    std::string("transfer upload path /crash")})
      script.push_back(answer(line));
    // The start command is answered by a question without a prompt, so the dialogue has to send y
    // before the outcome comes.
    script.push_back(bytes("transfer upload start\r\nAre you sure you want to start? (y/N) "));
    script.push_back(answer("y", outcome));
  }
  auto transport = std::make_unique<FakeTransport>(script, 4096);
  // The reference is taken before the pointer moves into the session below, and it stays valid as
  // long as the session keeps the transport.
  FakeTransport& t = *transport;

  kelvarro::RunSettings settings;
  settings.transfer_mode = "tftp";
  settings.tftp_addr = "192.0.2.1";
  settings.tftp_path = "/crash";
  kelvarro::ExportSettings export_settings;
  kelvarro::RunEnvironment env;
  kelvarro::Md5Database md5_db;
  testsupport::RecordingSink sink;
  kelvarro::Logger log;
  kelvarro::ControllerContext c(
      {.settings = settings, .export_settings = export_settings, .env = env, .log = log, .md5_db = md5_db, .sink = sink},
      sink.device_started({.name = "wlc9"}), wlc, {});
  c.wlc_session = std::make_unique<marrik::WlcSession>(wlc, std::move(transport));
  // Constructing the session has already sent the login and "show sysinfo", so only what follows
  // this mark is compared.
  const std::size_t login = t.sent.size();

  kelvarro::wlc_crash_files(c);

  const std::vector<std::string> sent(t.sent.begin() + long(login), t.sent.end());
  std::vector<std::string> expected{"show ap crash-file\n"};
  for (const auto& [file, outcome] : uploads)
    for (const std::string& line :
         {std::string("transfer upload mode tftp"), std::string("transfer upload datatype ap-crash-data"),
          "transfer upload filename " + file, std::string("transfer upload serverip 192.0.2.1"),
          std::string("transfer upload path /crash"), std::string("transfer upload start"), std::string("y")})
      expected.push_back(line + "\n");
  // Comparing the whole list also shows that no command was sent for the name with the BEL byte.
  EXPECT_EQ(sent, expected);
  // Two is the number of upload dialogues, not of the three names listed.
  EXPECT_EQ(sink.counts, (std::map<std::string, std::int64_t>{{"ap_crashfile", 2}}));
  EXPECT_EQ(sink.errors, (std::map<std::string, std::int64_t>{{"File name with control characters skipped", 1},
                                                               {"AP crash-files transfer failure on WLC", 1}}));
}

}  // namespace
