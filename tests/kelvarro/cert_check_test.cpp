// The certificate stage over a scripted AP (what is logged and queued, a failed
// reading leaves without a record) and the byte-exact certificate report.
#include <gtest/gtest.h>

#include "ap_stage_fixture.hpp"
#include "kelvarro/reports.hpp"
#include "report_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using namespace stagetest;
using kelvarro::ApCertResult;
using Lines = std::vector<std::string>;

const std::string T = "2026-12-15T14-05-09.000042";

std::string certificate(const std::string& end_date) {
  return "show crypto pki cert\r\n"
         "Certificate\r\n"
         "  Subject:\r\n"
         "    Name: ap1, Lobby\r\n"
         "  Validity Date:\r\n"
         "    start date: 10:00:00 UTC Mar 3 2011\r\n"
         "    end   date: " +
         end_date +
         "\r\n"
         "  Associated Trustpoints: OVN-MIC-TP\r\n"
         "CA Certificate\r\n"
         "    Name: Orvane Root CA\r\n"
         "    end   date: 10:00:00 UTC Mar 3 2099\r\n"
         "ap1#";
}

std::vector<ApCertResult> queued(StageFixture& f) {
  f.q_ap_cert_out.close();
  std::vector<ApCertResult> out;
  while (auto r = f.q_ap_cert_out.get()) out.push_back(*r);
  return out;
}

TEST(CertCheckStage, ExpiredCertificateLoggedAndQueued) {
  StageFixture f("vorsk");
  f.open({reply(certificate("07:08:09 UTC Jan 2 2021"))});
  auto& ctx = f.context();
  kelvarro::ap_cert_check(ctx);
  EXPECT_EQ(f.sent(), Lines{"show crypto pki cert\r"});
  const long days = f.ap->certdaystogo.value();  // counted from today
  EXPECT_LT(days, 0);
  EXPECT_EQ(f.lines, Lines{"INFO: Device:ap1 CertType:MIC Subject:ap1, Lobby Expire:2021-01-02 07:08:09 Cert Days "
                           "Left:" +
                           std::to_string(days)});
  const auto records = queued(f);
  ASSERT_EQ(records.size(), 1u);
  const ApCertResult& r = records[0];
  EXPECT_EQ(r.ap_name, "ap1");
  EXPECT_EQ(r.ap_model, "OVN-V2410I-E");
  EXPECT_EQ(r.ap_cert_type, "MIC");
  EXPECT_EQ(r.ap_cert_subject, "ap1, Lobby");
  EXPECT_EQ(r.ap_cert_expire, (base::DateTime{2021, 1, 2, 7, 8, 9}));
  EXPECT_EQ(r.ap_cert_days_to_go, days);
}

TEST(CertCheckStage, NoCertificateSectionIsNoError) {
  StageFixture f("vorsk");
  f.open({reply("show crypto pki cert\r\nap1#")});
  auto& ctx = f.context();
  kelvarro::ap_cert_check(ctx);
  EXPECT_EQ(f.lines, Lines{"INFO: Device:ap1 CertType:None Subject:None Expire:None Cert Days Left:None"});
  const auto records = queued(f);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::tie(records[0].ap_name, records[0].ap_model), std::make_tuple("ap1", "OVN-V2410I-E"));
  EXPECT_FALSE(records[0].ap_cert_type || records[0].ap_cert_subject || records[0].ap_cert_expire ||
               records[0].ap_cert_days_to_go);
}

TEST(CertCheckStage, FailedReadingLeavesWithoutRecord) {
  for (const Steps& replies : {Steps{reply(certificate("someday"))}, Steps{hang_up()}}) {
    StageFixture f("vorsk");
    f.open(replies);
    auto& ctx = f.context();
    EXPECT_THROW(kelvarro::ap_cert_check(ctx), marrik::ApSessionException);
    EXPECT_TRUE(f.lines.empty());
    EXPECT_TRUE(queued(f).empty());
  }
}

TEST(CertReport, HeaderAndRowsByteExact) {
  reporttest::ReportFolder r(T);
  auto write = kelvarro::ap_cert_check_out(r.env, r.errors, r.log);
  const auto path = r.path("_ap_cert_check.csv");
  const std::string header = "ap_name,ap_model,ap_cert_type,ap_cert_subject,ap_cert_expire,ap_cert_days_to_go\r\n";
  EXPECT_EQ(testsupport::read_file(path), header);  // at once, before any row

  write({.ap_name = "ap1",
         .ap_model = "OVN-V2410I-E",
         .ap_cert_type = "MIC",
         .ap_cert_subject = "ap1, \"Lobby\"",
         .ap_cert_expire = base::DateTime{2031, 3, 3, 7, 8, 9},
         .ap_cert_days_to_go = 1904});
  write({.ap_name = "ap2",
         .ap_model = "OVN-V2410I-E",
         .ap_cert_type = "SSC",
         .ap_cert_subject = "ap2",
         .ap_cert_expire = base::DateTime{2021, 1, 2, 0, 0, 0},
         .ap_cert_days_to_go = -42});
  write({.ap_name = "ap3",
         .ap_model = "OVN-V2410I-E",
         .ap_cert_type = std::nullopt,
         .ap_cert_subject = std::nullopt,
         .ap_cert_expire = std::nullopt,
         .ap_cert_days_to_go = std::nullopt});
  EXPECT_EQ(testsupport::read_file(path), header +
                                              "ap1,OVN-V2410I-E,MIC,\"ap1, \"\"Lobby\"\"\",2031-03-03 07:08:09,1904\r\n"
                                              "ap2,OVN-V2410I-E,SSC,ap2,2021-01-02 00:00:00,-42\r\n"
                                              "ap3,OVN-V2410I-E,,,,\r\n");
  EXPECT_EQ(r.errors.size(), 0u);
}

}  // namespace
