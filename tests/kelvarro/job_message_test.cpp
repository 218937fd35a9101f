// Jobs as messages: a job read back is the job sent, with everything that shapes the
// work on its device, and never a credential.
#include <gtest/gtest.h>

#include "kelvarro/job_message.hpp"
#include "kelvarro/job_work.hpp"
#include "marrik/ap.hpp"
#include "marrik/known_hosts_table.hpp"
#include "support/test_support.hpp"

namespace {

using kelvarro::Job;

// Builds the job the tests below start from. The values differ from field to field, so one that
// encode_job, encode_work, decode_job or read_work drops or mixes up shows as a mismatch. A test
// that changes a field of the work afterwards has to encode the work again.
Job sample_job() {
  Job j;
  j.run_id = "2026-12-17T10-00-00.000001@poller-1";
  j.job_id = j.run_id + "/controller/north";
  j.site = "harbour";
  j.not_after = 1797500000;
  j.kind = Job::Kind::controller;
  j.section = "north";
  j.hostname = "north";
  j.ipaddr = "fe80::1";
  j.mode = "ssh";
  j.port = 2222;
  j.generation = 1;
  j.ap_mode = "telnet";
  j.location = "Main Hall";
  j.whole_work = false;
  j.every_listed_ap = false;
  j.listed_ap_patterns = {"roof-*", "hall?"};
  j.held_documents = {"vorsk_roof-1.log", "wlc_north.log"};
  // A reference, not a copy: the host key settings written through it further down still belong to
  // this job and are in place before the work is encoded.
  kelvarro::RunSettings& s = j.settings;
  // Every carried setting away from its default.
  s.utctime = s.file_timestamp = s.event_enable = s.dfstrace_enable = s.collect_ap_crash = true;
  s.collect_supp_bundle = s.wlc_config_backup = s.ap_fs_check = s.ap_fs_recover = s.ap_cert_check = true;
  s.poller_enable = s.ram_cleanup = false;
  s.concurrent_conn = 7;
  s.ap_timeout = 25;
  s.device_deadline = 0;
  s.max_output_mb = 1;
  s.poller_root = "./polls/";
  s.transfer_mode = "ftp";
  s.tftp_addr = "127.0.0.1";
  s.tftp_addr_v6 = "::1";
  s.tftp_path = "/tftp";
  s.ftp_addr = "127.0.0.2";
  s.ftp_path = "/in";
  s.ftp_user = "drop";
  s.ap_name_filter = "^roof";
  s.wlc_type = 1;
  j.textfile_out = false;
  j.dx_enable = true;
  kelvarro::RunEnvironment& e = j.env;
  // The last number is the microseconds: 1 here is the .000001 at the end of the two time strings
  // below.
  e.current_time = {2026, 12, 17, 10, 0, 0, 1};
  e.time_format = "%Y-%m-%dT%H-%M-%S.%f";
  e.current_time_str = "2026-12-17T10-00-00.000001";
  e.current_date_str = "20261217";
  e.current_time_iso = "2026-12-17T10:00:00.000001";
  e.outputpath = "././data/2026/12/17";
  // An empty entry, a line starting with # and a line with %apname% have to arrive as they are; a
  // list cleaned up or filled in on the way would fail the comparison.
  e.cmdlist_wlc_list = {"show sysinfo", "", "# note", "*show ap config %apname%"};
  // Two bytes of UTF-8 and both kinds of quotes put the escaping to the test, which happens twice:
  // the work is JSON text held in a string of the JSON message.
  e.cmdlist_vorsk_list = {"show clock", "%pause% 2", "caf\xc3\xa9 'x' \"y\""};
  e.dfs_tracecmds_vorsk = {"radar trace on\r\n", "radar arm\n"};
  // Added in an order that is not alphabetical, so a container that sorts its keys would fail the
  // round trip. The empty list of t4100 must stay an entry and not vanish.
  e.ram_mapping.set("v2410", {"keep_sbc.bin", "boot.cfg"});
  e.ram_mapping.set("t4100", {});
  e.ram_mapping.set("a100", {"x"});
  j.md5_data.set("vx_flash:/vx-mx.17/radio_fw_r0.bin", "9e107d9d372bb6826bd81d3542a419d6");
  // An entry without a digest must come back as exactly that, neither left out nor turned into an
  // empty string.
  j.md5_data.set("vx_flash:/vx-mx.17/pwr_table.img", std::nullopt);
  j.known_hosts = "north ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICQcNGR2R5dftOA9s0JUvx76wOFIJD8daQ0+vTomsyiA\n";
  s.ssh_host_key_policy = "strict";
  s.ssh_known_hosts = "keys/known_hosts";
  // Comes after all the fields above, because the text holds their values as they are at this
  // call.
  j.work_text = kelvarro::encode_work(j);
  j.work_signature = "signature of the work";
  return j;
}

// The job as the worker reads it: its own fields, then its work.
Job read_back(const std::string& message) {
  // The order matters: decode_job puts the work's text into the job, and read_work then fills the
  // remaining fields from that text. An error from either step reaches the caller.
  Job j = kelvarro::decode_job(message);
  kelvarro::read_work(j);
  return j;
}

TEST(JobMessage, AJobReadBackIsTheJobSent) {
  const Job sent = sample_job();
  const Job got = read_back(kelvarro::encode_job(sent));
  // The signature is made over this text, so the text itself has to come back byte for byte; equal
  // fields after parsing would not be enough.
  EXPECT_EQ(got.work_text, sent.work_text);
  EXPECT_EQ(got.work_signature, sent.work_signature);
  EXPECT_EQ(got.known_hosts, sent.known_hosts);
  EXPECT_EQ(got.run_id, sent.run_id);
  EXPECT_EQ(got.job_id, sent.job_id);
  EXPECT_EQ(got.site, sent.site);
  EXPECT_EQ(got.not_after, sent.not_after);
  EXPECT_EQ(got.held_documents, sent.held_documents);
  EXPECT_EQ(got.kind, Job::Kind::controller);
  EXPECT_EQ(got.section, sent.section);
  EXPECT_EQ(got.hostname, sent.hostname);
  EXPECT_EQ(got.ipaddr, sent.ipaddr);
  EXPECT_EQ(got.mode, sent.mode);
  EXPECT_EQ(got.port, sent.port);
  EXPECT_EQ(got.generation, 1);
  EXPECT_EQ(got.ap_mode, sent.ap_mode);
  // sample_job never sets it, so an unset value must be read back as unset.
  EXPECT_EQ(got.basemac, std::nullopt);
  EXPECT_EQ(got.location, sent.location);
  EXPECT_FALSE(got.whole_work);
  EXPECT_FALSE(got.every_listed_ap);
  EXPECT_EQ(got.listed_ap_patterns, sent.listed_ap_patterns);
  EXPECT_TRUE(got.settings == sent.settings);
  EXPECT_FALSE(got.textfile_out);
  EXPECT_TRUE(got.dx_enable);
  const kelvarro::RunEnvironment& e = got.env;
  EXPECT_EQ(e.current_time.microsecond, 1);
  EXPECT_EQ(e.current_time.year, 2026);
  EXPECT_EQ(e.current_time_str, sent.env.current_time_str);
  EXPECT_EQ(e.current_time_iso, sent.env.current_time_iso);
  EXPECT_EQ(e.current_date_str, sent.env.current_date_str);
  EXPECT_EQ(e.time_format, sent.env.time_format);
  EXPECT_EQ(e.outputpath, sent.env.outputpath);
  EXPECT_EQ(e.cmdlist_wlc_list, sent.env.cmdlist_wlc_list);
  EXPECT_EQ(e.cmdlist_vorsk_list, sent.env.cmdlist_vorsk_list);
  EXPECT_TRUE(e.cmdlist_tillo_list.empty());
  EXPECT_EQ(e.dfs_tracecmds_vorsk, sent.env.dfs_tracecmds_vorsk);
  // Copied into a vector so that the comparison covers the order of the entries as well as their
  // contents.
  const std::vector<std::pair<std::string, base::Text>> digests(got.md5_data.begin(), got.md5_data.end());
  EXPECT_EQ(digests, (std::vector<std::pair<std::string, base::Text>>{
                         {"vx_flash:/vx-mx.17/radio_fw_r0.bin", "9e107d9d372bb6826bd81d3542a419d6"},
                         {"vx_flash:/vx-mx.17/pwr_table.img", std::nullopt}}));
  const std::vector<std::pair<std::string, std::vector<std::string>>> mapping(e.ram_mapping.begin(),
                                                                               e.ram_mapping.end());
  EXPECT_EQ(mapping, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                         {"v2410", {"keep_sbc.bin", "boot.cfg"}}, {"t4100", {}}, {"a100", {"x"}}}));
}

// A controller's job names every file that holds a document of the day and every
// recorded host key (its APs' jobs are made from it); an AP's job only the AP's own, and
// its listing's work as the coordinator signed it.
TEST(JobMessage, AnApsJobHoldsOnlyItsOwnFilesAndKeysAndTheSignedWork) {
  Job controller = sample_job();
  // Near misses for the AP roof-1: roof-10 only begins with its name and xroof-1 only ends with
  // it, so a plain prefix or substring match would let them in.
  controller.held_documents = {"wlc_north.log", "vorsk_roof-1.log", "tillo_roof-1.log", "vorsk_roof-10.log",
                               "vorsk_xroof-1.log"};
  const std::string key = " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICQcNGR2R5dftOA9s0JUvx76wOFIJD8daQ0+vTomsyiA\n";
  controller.known_hosts = "127.0.0.9" + key + "127.0.0.19" + key + "@revoked 127.0.0.9" + key +
                           "[127.0.0.9]:2222" + key + "127.0.0.*" + key;
  marrik::KnownHostsTable store;
  store.add_text(controller.known_hosts);
  const marrik::Ap ap({.hostname = "roof-1", .ipaddr = "127.0.0.9", .mode = "ssh"});
  const Job got = kelvarro::ap_job(controller, "north", ap, store);
  EXPECT_EQ(got.held_documents, (std::vector<std::string>{"vorsk_roof-1.log", "tillo_roof-1.log"}));
  EXPECT_EQ(got.known_hosts, "127.0.0.9" + key + "@revoked 127.0.0.9" + key + "127.0.0.*" + key);
  EXPECT_EQ(got.listed_by, controller.job_id);
  // The id is built from the run, the section, the AP's name and its address.
  EXPECT_EQ(got.job_id, controller.run_id + "/ap/north/roof-1@127.0.0.9");
  EXPECT_EQ(got.work_text, controller.work_text);
  EXPECT_EQ(got.work_signature, controller.work_signature);
}

TEST(JobMessage, NoCredentialOrSettingsFileTravels) {
  Job j = sample_job();
  j.settings.ftp_pasw = "ftp-s3cret";
  j.settings.cmdlist_vorsk = "/etc/kelvarro/cmdlist_vorsk.txt";
  j.settings.report_file = "/var/lib/kelvarro/report.json";
  // Without this the job would still carry the text encoded in sample_job, before the settings
  // above were changed, and the searches below would find nothing whatever encode_work does.
  j.work_text = kelvarro::encode_work(j);
  const std::string message = kelvarro::encode_job(j);
  EXPECT_EQ(message.find("s3cret"), std::string::npos);
  EXPECT_EQ(message.find("/etc/kelvarro"), std::string::npos);
  const Job got = read_back(message);
  EXPECT_EQ(got.settings.ftp_pasw, std::nullopt);
  EXPECT_EQ(got.settings.report_file, std::nullopt);
}

TEST(JobMessage, WhatIsNotAJobIsRefused) {
  // Apart from the bare list, each case is this valid message damaged in one place, so the refusal
  // comes from that damage.
  const std::string good = kelvarro::encode_job(sample_job());
  auto replaced = [&](const std::string& from, const std::string& to) {
    return testsupport::replaced_once(good, from, to);
  };
  // Patterns with backslashes hit the work, whose quotes are escaped inside the message; plain
  // quotes hit the job's own fields. Changing the run or site in the work alone makes the two
  // disagree, though both parts are still valid JSON.
  const struct {
    const char* what;
    std::string message;
  } cases[] = {
      {"not JSON", good.substr(0, good.size() / 2)},
      {"a list", "[]"},
      {"an unknown kind", replaced(R"("kind":"controller")", R"("kind":"switch")")},
      {"a field missing", replaced(R"("site":"harbour",)", "")},
      {"a setting of the wrong type", replaced(R"(\"ap_timeout\":25)", R"(\"ap_timeout\":\"25\")")},
      {"a bad time", replaced(R"(\"current_time\":[2026,12,17,10,0,0,1])", R"(\"current_time\":[2026])")},
      {"a bad mapping entry", replaced(R"([\"t4100\",[]])", R"([\"t4100\",[7]])")},
      {"the work of another run", replaced(R"(\"run_id\":\"2026)", R"(\"run_id\":\"1999)")},
      {"the work of another site", replaced(R"(\"site\":\"harbour\")", R"(\"site\":\"hill\")")},
      {"work that is not JSON", replaced(R"("work":"{)", R"("work":"[{)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Parser and type errors have to arrive as this one type too; any other exception fails the
    // case.
    EXPECT_THROW(read_back(c.message), kelvarro::JobMessageError);
  }
}

}  // namespace
