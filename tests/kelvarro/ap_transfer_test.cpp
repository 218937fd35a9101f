// The transfers a Vorsk AP makes: the URL rules as tables, then the copy, delete and
// redirect dialogues over a scripted AP: what is sent, logged, counted and returned,
// refused configurations, and that the FTP password reaches the AP but no log line.
#include "kelvarro/ap_transfer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "ap_stage_fixture.hpp"
#include "marrik/session_error.hpp"

namespace {

using namespace stagetest;
using kelvarro::RunSettings;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string T = "2026-12-15T14-05-09.000042";

RunSettings transfer(std::string mode) {
  RunSettings s;
  s.transfer_mode = std::move(mode);
  s.tftp_addr = "192.0.2.10";
  s.tftp_addr_v6 = "2001:db8::10";
  s.ftp_addr = "192.0.2.20";
  return s;
}

TEST(TransferRules, ServerAndUrl) {
  struct Case {
    const char* what;
    std::function<void(RunSettings&)> change;
    bool ipv6;
    std::string server, url;
  };
  const std::string name = T + "-ap1_event.r0";
  const Case cases[] = {
      {"tftp, default path: three slashes", [](RunSettings&) {}, false, "192.0.2.10", "tftp://192.0.2.10///" + name},
      {"tftp to an IPv6 AP: bracketed v6 server", [](RunSettings&) {}, true, "[2001:db8::10]",
       "tftp://[2001:db8::10]///" + name},
      {"tftp to an IPv6 AP without a v6 server: the v4 one", [](RunSettings& s) { s.tftp_addr_v6 = ""; }, true,
       "192.0.2.10", "tftp://192.0.2.10///" + name},
      {"tftp, own path", [](RunSettings& s) { s.tftp_path = "cores"; }, false, "192.0.2.10",
       "tftp://192.0.2.10/cores/" + name},
      {"ftp to an IPv6 AP: never bracketed; user with an at sign unchanged, no password",
       [](RunSettings& s) { s.transfer_mode = "ftp"; }, true, "192.0.2.20",
       "ftp://anonymous@kelvarro@192.0.2.20///" + name},
      {"ftp with a password", [](RunSettings& s) { s.transfer_mode = "ftp", s.ftp_user = "up", s.ftp_pasw = "s3cret"; },
       false, "192.0.2.20", "ftp://up:s3cret@192.0.2.20///" + name},
      {"ftp with an empty password: the user alone",
       [](RunSettings& s) { s.transfer_mode = "ftp", s.ftp_user = "up", s.ftp_pasw = ""; }, false, "192.0.2.20",
       "ftp://up@192.0.2.20///" + name},
      {"another mode: no server, no URL", [](RunSettings& s) { s.transfer_mode = "scp"; }, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunSettings s = transfer("tftp");
    c.change(s);
    const std::string server = kelvarro::transfer_server(s, c.ipv6);
    EXPECT_EQ(server, c.server);
    EXPECT_EQ(kelvarro::transfer_url(s, server, kelvarro::server_file_name(T, "ap1", "event.r0")), c.url);
  }
}

TEST(TransferRules, CommandsAndFileParts) {
  EXPECT_EQ(kelvarro::redirect_file_part("show tech"), "show-tech.log");
  EXPECT_EQ(kelvarro::redirect_file_part("show  ip/int.br"), "show--ip/int.br.log");  // only blanks change
  EXPECT_EQ(kelvarro::upload_command("event.r0", "tftp://s///x"), "copy flash:/event.r0 tftp://s///x");
  EXPECT_EQ(kelvarro::redirect_command("show logg", "tftp://s///x.log"), "show logg | redirect tftp://s///x.log");
}

// The copy dialogue's replies: two questions, then the answer at the prompt.
Steps copy_dialogue(const std::string& answer) {
  return {reply("Source filename? "), reply("Destination? "), reply(answer)};
}
Steps delete_dialogue() { return {reply("Delete filename? "), reply("Delete? "), reply("ap1#")}; }

TEST(VorskUpload, Dialogues) {
  struct Case {
    const char* what;
    std::function<void(StageFixture&)> setup;
    std::string answer;
    bool delete_after;
    std::string result;
    std::vector<std::string> sent;  // after the copy command
    std::vector<std::string> lines;
  };
  const std::string copied = "1024 bytes copied in 0.1 secs\r\nap1#";
  const std::string tftp_cmd = "copy flash:/event.r0 tftp://192.0.2.10///" + T + "-ap1_event.r0\r";
  const std::vector<std::string> deleted = {"delete flash:/event.r0\r", "\r", "\r"};
  auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string pre = kelvarro::ap_prefix(marrik::Ap({.hostname = "ap1", .mode = "ssh", .ap_pn = "OVN-V2410I-E"}));
  const Case cases[] = {
      {"tftp: copied, then deleted",
       [](StageFixture&) {},
       copied,
       true,
       "Success",
       cat({tftp_cmd, "\r", "\r"}, deleted),
       {"INFO: " + pre + "Uploading file event.r0 to tftp server: 192.0.2.10"}},
      {"an answer with \"error\" in lower case is a success",
       [](StageFixture&) {},
       "1024 bytes copied, error count 0\r\nap1#",
       true,
       "Success",
       cat({tftp_cmd, "\r", "\r"}, deleted),
       {"INFO: " + pre + "Uploading file event.r0 to tftp server: 192.0.2.10"}},
      {"asked to keep the file",
       [](StageFixture&) {},
       copied,
       false,
       "Success",
       {tftp_cmd, "\r", "\r"},
       {"INFO: " + pre + "Uploading file event.r0 to tftp server: 192.0.2.10"}},
      {"an answer holding Error: counted for the file, kept",
       [](StageFixture&) {},
       "%Error opening tftp://192.0.2.10 (Timed out)\r\nap1#",
       true,
       "Error",
       {tftp_cmd, "\r", "\r"},
       {"INFO: " + pre + "Uploading file event.r0 to tftp server: 192.0.2.10",
        "CRITICAL: Copy file event.r0 error: %Error opening tftp://192.0.2.10 (Timed out)\r\nap1#"}},
      {"IPv6 AP over tftp",
       [](StageFixture& f) { f.ap->useipv6 = true, f.settings.tftp_addr_v6 = "2001:db8::10"; },
       copied,
       true,
       "Success",
       cat({"copy flash:/event.r0 tftp://[2001:db8::10]///" + T + "-ap1_event.r0\r", "\r", "\r"}, deleted),
       {"DEBUG: Upload to IPv6 TFTP 2001:db8::10",
        "INFO: " + pre + "Uploading file event.r0 to tftp server: [2001:db8::10]"}},
      {"ftp with a password: in the command only",
       [](StageFixture& f) {
         f.settings.transfer_mode = "ftp", f.settings.ftp_user = "up", f.settings.ftp_pasw = "s3cret";
       },
       copied,
       true,
       "Success",
       cat({"copy flash:/event.r0 ftp://up:s3cret@192.0.2.20///" + T + "-ap1_event.r0\r", "\r", "\r"}, deleted),
       {"INFO: " + pre + "Uploading file event.r0 to ftp server: 192.0.2.20"}},
      {"another mode: refused, nothing sent",
       [](StageFixture& f) { f.settings.transfer_mode = "scp"; },
       "",
       true,
       "Error",
       {},
       {"CRITICAL: Incorrect transfer mode: \"scp\". Please review config.",
        "CRITICAL: Invalid transfer config. Server IP: , transfer mode: scp"}},
      {"tftp without a server: refused, nothing sent",
       [](StageFixture& f) { f.settings.tftp_addr = ""; },
       "",
       true,
       "Error",
       {},
       {"CRITICAL: Invalid transfer config. Server IP: , transfer mode: tftp"}},
      {"ftp without a server: refused, nothing sent",
       [](StageFixture& f) { f.settings.transfer_mode = "ftp", f.settings.ftp_addr = ""; },
       "",
       true,
       "Error",
       {},
       {"CRITICAL: Invalid transfer config. Server IP: , transfer mode: ftp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StageFixture f("vorsk");
    c.setup(f);
    Steps replies = c.answer.empty() ? Steps{} : copy_dialogue(c.answer);
    if (c.delete_after && c.result == "Success") {
      Steps d = delete_dialogue();
      replies.insert(replies.end(), d.begin(), d.end());
    }
    f.open(replies);
    auto& ctx = f.context();
    EXPECT_EQ(kelvarro::ap_vorsk_uploadfile(ctx, "event.r0", c.delete_after), c.result);
    EXPECT_EQ(f.sent(), c.sent);
    EXPECT_EQ(f.lines, c.lines);
    EXPECT_EQ(f.error_stats.get("Upload error (VORSK) (event.r0)"), c.result == "Error" && !c.answer.empty() ? 1 : 0);
    for (const auto& line : f.lines) EXPECT_THAT(line, Not(HasSubstr("s3cret")));
  }
}

TEST(VorskUpload, ServerFileNameUsesTheSanitizedApName) {
  StageFixture f("vorsk", "OVN-V2410I-E", "bldg/2.ap1");
  f.open({reply("? "), reply("? "), reply("bldg/2.ap1#")}, "");
  auto& ctx = f.context();
  EXPECT_EQ(kelvarro::ap_vorsk_uploadfile(ctx, "rcore.0", false), "Success");
  EXPECT_EQ(f.sent().front(), "copy flash:/rcore.0 tftp://192.0.2.10///" + T + "-bldg-2_ap1_rcore.0\r");
}

TEST(VorskUpload, SessionFailureReachesTheCaller) {
  StageFixture f("vorsk");
  f.open({reply("Source filename? "), hang_up()});
  auto& ctx = f.context();
  EXPECT_THROW(kelvarro::ap_vorsk_uploadfile(ctx, "event.r0"), marrik::ApSessionException);
  EXPECT_EQ(f.error_stats.size(), 0u);
}

TEST(VorskRedirect, Dialogues) {
  struct Case {
    const char* what;
    std::function<void(StageFixture&)> setup;
    std::vector<std::string> sent;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"tftp: the command's blanks as dashes in the file name",
       [](StageFixture&) {},
       {"show tech | redirect tftp://192.0.2.10///" + T + "-ap1_show-tech.log\r"},
       {}},
      {"IPv6 AP over tftp",
       [](StageFixture& f) { f.ap->useipv6 = true, f.settings.tftp_addr_v6 = "2001:db8::10"; },
       {"show tech | redirect tftp://[2001:db8::10]///" + T + "-ap1_show-tech.log\r"},
       {"DEBUG: Redirect to IPv6 TFTP 2001:db8::10"}},
      {"ftp without a password",
       [](StageFixture& f) { f.settings.transfer_mode = "ftp", f.settings.ftp_path = "up"; },
       {"show tech | redirect ftp://anonymous@kelvarro@192.0.2.20/up/" + T + "-ap1_show-tech.log\r"},
       {}},
      {"another mode: logged, nothing sent",
       [](StageFixture& f) { f.settings.transfer_mode = "scp"; },
       {},
       {"CRITICAL: Incorrect transfer mode: \"scp\". Please review config."}},
      {"tftp without a server: nothing sent, nothing logged",
       [](StageFixture& f) { f.settings.tftp_addr = ""; },
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StageFixture f("vorsk");
    c.setup(f);
    // A refused redirect is not examined.
    f.open({reply("%Error opening tftp (Permission denied)\r\nap1#")});
    auto& ctx = f.context();
    EXPECT_EQ(kelvarro::ap_vorsk_cmdredirect(ctx, "show tech"), "Success");
    EXPECT_EQ(f.sent(), c.sent);
    EXPECT_EQ(f.lines, c.lines);
  }
}

}  // namespace
