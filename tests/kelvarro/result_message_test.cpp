// Results as messages: what a sink is told, encoded by a MessageSink and replayed in
// order, tells another sink the same; a message that is not a result is refused whole.
#include <gtest/gtest.h>

#include "kelvarro/result_message.hpp"
#include "marrik/wlc.hpp"
#include "support/recording_sink.hpp"

namespace {

using kelvarro::ResultSink;
using testsupport::RecordingSink;

// Every kind of result, with the values that are easy to get wrong: absent values,
// device text with quotes, markup, line ends, control characters and non-ASCII, real
// numbers that print long, and two devices whose results interleave.
void every_result(ResultSink& s) {
  // Both devices are started before any result is told, and they are ended last in the opposite
  // order, so a replay has to go by the device id in each result and not by the device started
  // last.
  const kelvarro::DeviceId ap = s.device_started(
      {.name = "hall-ap", .address = "127.0.0.5", .kind = "ap", .transport = "ssh", .controller = false});
  const kelvarro::DeviceId wlc = s.device_started({.name = "north", .address = "fe80::1",
                                                   .kind = "controller (first generation)", .transport = "telnet",
                                                   .controller = true});
  s.device_kind(ap, "vorsk");
  // The text already holds markup such as &amp;, which has to come back as it stands, neither
  // escaped again nor unescaped. The blank after \x01 also ends the hex escape, which would
  // otherwise swallow any hex digits that followed it.
  s.document(ap, {.path = "./data/2026/12/17/vorsk_hall-ap.log",
                  .text = "<run timestamp='x'>\n<cmd string='show \"a\"'>\nca\xc3\xa9 \t\r\n\x01 &amp;\n</cmd>\n</run>\n\n",
                  .log_prefix = "hall-ap                  : OVN-V2410E-A         - "});
  s.upload(ap, "2026-12-17T10-00-00.000001-hall-ap_event.r0");
  // This row has a hash and no error, and the next one has an error and no hash. Between them,
  // false, an empty string and an absent value all have to stay distinct. 17.1875 is exact in
  // binary, while the 0.1 of the next row is not.
  s.md5_row(ap, {.ap_name = "hall-ap", .ap_type = "OVN-V2410E-A", .ap_uptime = 17.1875,
                 .filename = "vx_flash:/vx-mx.17/radio_fw_r0.bin", .md5_hash = "d41d8cd98f00b204e9800998ecf8427e",
                 .is_good = false, .is_zero_bytes = true, .md5_error = std::nullopt});
  s.md5_row(ap, {.ap_name = "hall-ap", .ap_type = "", .ap_uptime = 0.1, .filename = "f", .md5_hash = std::nullopt,
                 .is_good = std::nullopt, .is_zero_bytes = std::nullopt, .md5_error = "Error opening file"});
  kelvarro::FsckResult fs;
  fs.ap_name = "hall-ap";
  // Two thirds has no finite decimal form, so the number must be written with enough digits to
  // read back as the same double.
  fs.ap_uptime = 2.0 / 3.0;
  fs.flash_issue = true;
  // Larger than 4294967295, so a count cut to 32 bits on the way would show up as a difference.
  fs.fs_free_bytes = 9'000'000'000LL;
  fs.fsck_attempts = 4;
  fs.fsck_fail = true;
  fs.rcv_trigger = true;
  s.fs_row(ap, fs);
  // The days are negative because the expiry date has passed, so the sign has to survive, along
  // with all six parts of the date.
  s.cert_row(ap, {.ap_name = "hall-ap", .ap_model = "OVN-V2410E-A", .ap_cert_type = "LSC",
                  .ap_cert_subject = "hall-ap, Lab \"B\"", .ap_cert_expire = base::DateTime{2024, 3, 3, 8, 12, 45},
                  .ap_cert_days_to_go = -1019});
  s.cert_row(ap, {.ap_name = "x", .ap_model = "", .ap_cert_type = std::nullopt, .ap_cert_subject = std::nullopt,
                  .ap_cert_expire = std::nullopt, .ap_cert_days_to_go = std::nullopt});
  s.count("ap_proc_count");
  s.count("ap_tot_count", 40);
  s.error("AP cmd error: Timeout while running command: show 'x' (10)", 2);
  s.ap_learned(std::make_shared<marrik::Ap>(marrik::ApParams{.hostname = "roof", .ipaddr = "127.0.0.6",
                                                             .basemac = "02:4f:57:00:00:06", .ethmac = "",
                                                             .mode = "telnet", .location = "Roof Garden",
                                                             .ap_pn = "OVN-T4100I-E"}));
  s.device_failed(wlc, "WLC north (fe80::1): login refused", "WLC connection error");
  s.device_ended(wlc);
  s.device_ended(ap);
}

TEST(ResultMessage, ReplayedResultsAreTheResults) {
  RecordingSink direct;
  every_result(direct);

  std::vector<std::string> messages;
  // The callback keeps a reference to messages and adds to it at each call, so the vector fills in
  // the order in which the results are told.
  kelvarro::MessageSink encoder([&](std::string m) { messages.push_back(std::move(m)); });
  every_result(encoder);
  // A sink that already knows devices of its own: the replayed ones get its ids.
  RecordingSink replayed;
  // This sink has already given out one id, so a replay that passed on the encoder's ids unchanged
  // would file results under the wrong device.
  replayed.device_started({.name = "earlier"});
  kelvarro::ResultReplay replay(replayed);
  // The order must be kept: a result whose device has not been started yet is refused.
  for (const std::string& m : messages) replay.apply(m);

  ASSERT_EQ(replayed.devices.size(), 3u);
  // Without the extra device, the two left line up by position with those of direct.
  replayed.devices.erase(replayed.devices.begin());
  // The work's own times travel with it: when it began and how long it took.
  const auto sent_at = std::chrono::system_clock::now();
  for (const auto& d : replayed.devices) {
    // An assertion and not an expectation, because the checks below read through both optionals.
    ASSERT_TRUE(d.started.at && d.seconds);
    EXPECT_LE(*d.started.at, sent_at);
    // An hour is a loose lower bound that a slow machine still meets, yet a time left at the epoch
    // or read in the wrong unit falls outside it.
    EXPECT_GT(*d.started.at, sent_at - std::chrono::hours(1));
    EXPECT_GE(*d.seconds, 0.0);
  }
  // The direct and the encoded results were told at different moments, so their times cannot agree
  // and are left out of the comparison.
  EXPECT_TRUE(replayed.untimed_devices() == direct.devices);
  EXPECT_EQ(replayed.counts, direct.counts);
  EXPECT_EQ(replayed.errors, direct.errors);
  ASSERT_EQ(replayed.learned.size(), 1u);
  const marrik::Ap& ap = *replayed.learned[0];
  EXPECT_EQ(ap.hostname, "roof");
  EXPECT_EQ(ap.ipaddr, "127.0.0.6");
  EXPECT_EQ(ap.mode, "telnet");
  // No port was given when the AP was made; 23 is the standard telnet port, so this goes with the
  // mode above.
  EXPECT_EQ(ap.port, 23);
  EXPECT_EQ(ap.basemac, "02:4f:57:00:00:06");
  EXPECT_EQ(ap.location, "Roof Garden");
  EXPECT_EQ(ap.pn, "OVN-T4100I-E");
}

TEST(ResultMessage, NoPasswordTravelsWithALearnedAp) {
  std::string message;
  kelvarro::MessageSink encoder([&](std::string m) { message = std::move(m); });
  // Both passwords begin with the same text, so one search of the message covers the two of them.
  auto owner = std::make_shared<marrik::Wlc>(marrik::WlcParams{.hostname = "north", .ipaddr = "127.0.0.1",
                                                               .mode = "ssh", .ap_mode = "ssh",
                                                               .ap_pasw = "s3cret-ap", .ap_user = "op",
                                                               .ap_enable = "s3cret-en"});
  // The AP has no login data of its own, so a secret in the message could only have come through
  // its controller.
  encoder.ap_learned(std::make_shared<marrik::Ap>(
      marrik::ApParams{.hostname = "roof", .ipaddr = "127.0.0.6", .controller = owner}));
  EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  // Searched for with its quotes, since the two bare letters might turn up inside some other word.
  EXPECT_EQ(message.find("\"op\""), std::string::npos) << message;
}

TEST(ResultMessage, WhatIsNotAResultIsRefusedAndCallsNothing) {
  const std::string started =
      R"({"result":"device_started","device":0,"name":"a","address":"b","kind":"ap","transport":"ssh","controller":false})";
  const struct {
    const char* what;
    std::string message;
  } cases[] = {
      {"not JSON", "{\"result\":"},
      {"not an object", "[1,2]"},
      {"no kind", R"({"device":0})"},
      {"an unknown kind", R"({"result":"reboot","device":0})"},
      {"a device never started", R"({"result":"device_kind","device":7,"kind":"vorsk"})"},
      {"a device started twice", started},
      {"a field of the wrong type", R"({"result":"count","key":"x","n":"1"})"},
      {"a field missing", R"({"result":"upload","device":0})"},
      {"a bad date", R"({"result":"cert_row","device":0,"row":{"ap_name":"a","ap_model":"m","ap_cert_type":null,)"
                     R"("ap_cert_subject":null,"ap_cert_expire":[2024,3],"ap_cert_days_to_go":null}})"},
      {"an AP that cannot be made", R"({"result":"ap_learned","ap":{"hostname":"a","ipaddr":"b","basemac":null,)"
                                    R"("ethmac":null,"mode":null,"port":null,"location":null,"pn":null}})"},
  };
  RecordingSink sink;
  kelvarro::ResultReplay replay(sink);
  // Device 0 is started first so that the cases naming it fail by their own fault: the upload
  // without a file name, for instance, is not refused merely for an unknown device.
  replay.apply(started);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One replay takes all the cases, so a refusal must leave it usable for the next. The
    // exception type matters too: even text that is not JSON must end in this error and not in the
    // parser's own.
    EXPECT_THROW(replay.apply(c.message), kelvarro::ResultMessageError);
  }
  ASSERT_EQ(sink.devices.size(), 1u);
  // Still the kind it was started with: the message for device 7 did not land on device 0.
  EXPECT_EQ(sink.devices[0].kind, "ap");
  EXPECT_TRUE(sink.devices[0].uploads.empty());
  // The row with the two-part date is dropped altogether, not stored with its date absent.
  EXPECT_TRUE(sink.devices[0].cert_rows.empty());
  EXPECT_TRUE(sink.counts.empty());
  EXPECT_TRUE(sink.learned.empty());
}

}  // namespace

namespace {

// A job's whole result travels as one message, its results inside unread until replayed.
TEST(ResultMessage, AJobsResultIsOneMessage) {
  kelvarro::JobResult sent{.run_id = "r1", .job_id = "r1/ap/-/hall@127.0.0.5", .site = "harbour",
                           .device = "AP hall (127.0.0.5)", .ap = true, .messages = {},
                           .host_keys = {{"127.0.0.5", "ssh-ed25519", "AAAA"}, {"[127.0.0.5]:2222", "ssh-rsa", "BBBB"}}};
  // The encoder fills the job's own message list, so it has to run before the job is encoded
  // below.
  kelvarro::MessageSink encoder([&](std::string m) { sent.messages.push_back(std::move(m)); });
  every_result(encoder);
  nlohmann::json messages;
  const kelvarro::JobResult got = kelvarro::decode_job_result(kelvarro::encode_job_result(sent), messages);
  // The messages are not in this comparison because decoding hands them back through its second
  // argument.
  EXPECT_EQ(std::tie(got.run_id, got.job_id, got.site, got.device, got.ap, got.host_keys),
            std::tie(sent.run_id, sent.job_id, sent.site, sent.device, sent.ap, sent.host_keys));
  RecordingSink direct, replayed;
  every_result(direct);
  kelvarro::ResultReplay replay(replayed);
  ASSERT_EQ(messages.size(), sent.messages.size());
  for (const auto& m : messages) replay.apply(m);
  EXPECT_TRUE(replayed.untimed_devices() == direct.devices);
  EXPECT_EQ(replayed.errors, direct.errors);

  // In turn: not an object, an object with fields missing, and an object where the list of
  // messages belongs.
  for (const std::string bad : {"[]", R"({"run_id":"r1"})", R"({"run_id":"r","job_id":"j","site":"s","device":"d","ap":true,"messages":{}})"})
    EXPECT_THROW(kelvarro::decode_job_result(bad, messages), kelvarro::ResultMessageError) << bad;
}

}  // namespace
