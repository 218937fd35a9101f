// Signed jobs: a worker does a job only when the key of the site whose queue it came
// from signed it and its work, and it names that site, its device and a live run; the
// key file's rules; a key made anew is a key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kelvarro/job_signing.hpp"
#include "kelvarro/job_work.hpp"
#include "kelvarro/startup_error.hpp"
#include "marrik/known_hosts_table.hpp"
#include "marrik/wlc.hpp"
#include "support/test_support.hpp"

namespace {

using kelvarro::CheckedJob;
using kelvarro::Job;
using kelvarro::SiteKeys;
using Verdict = CheckedJob::Verdict;

const std::string kNorthKey(32, 'n'), kSouthKey(32, 's'), kOldSouthKey(32, 'o');
constexpr std::int64_t kNow = 1'800'000'000;

SiteKeys keys_of(std::initializer_list<std::pair<std::string, std::string>> keys) {
  SiteKeys k;
  for (const auto& [site, key] : keys) k.add(site, key);
  return k;
}

// A controller's job of the run for the site, signed by the coordinator.
Job controller_job(const SiteKeys& keys, const std::string& site = "south", std::int64_t not_after = kNow + 600) {
  Job base;
  base.run_id = "2026-12-18T06-00-00.000001-poll1-42";
  base.not_after = not_after;
  base.env.cmdlist_wlc_list = {"show sysinfo"};
  const marrik::Wlc wlc({.hostname = "south", .ipaddr = "127.96.0.1", .mode = "ssh", .generation = 1});
  return kelvarro::controller_job(kelvarro::site_template(base, site, keys), "south", wlc, true, true, {});
}

CheckedJob check(const kelvarro::SignedMessage& m, const SiteKeys& worker, const std::string& queue = "south") {
  return kelvarro::check_job(m.body, m.signature, queue, worker, kNow);
}

TEST(JobSigning, AWorkerDoesOnlyWhatTheSitesKeySigned) {
  const SiteKeys coordinator = keys_of({{"north", kNorthKey}, {"south", kSouthKey}});
  const SiteKeys south_worker = keys_of({{"south", kSouthKey}});
  const Job job = controller_job(coordinator);
  const kelvarro::SignedMessage good = kelvarro::sign_job(job, coordinator);
  {
    const CheckedJob c = check(good, south_worker);
    ASSERT_EQ(c.verdict, Verdict::ok) << c.why;
    EXPECT_EQ(c.job.ipaddr, "127.96.0.1");
    EXPECT_EQ(c.job.env.cmdlist_wlc_list, job.env.cmdlist_wlc_list);
  }
  // What a north worker (holding the north key only) can make of a south job.
  const SiteKeys north_worker = keys_of({{"north", kNorthKey}});
  Job as_north = job;
  as_north.work_signature = north_worker.sign("north", as_north.work_text);
  // Work the site's key signed, but written for another site.
  Job north_site = controller_job(coordinator, "north");
  north_site.site = "south";
  north_site.work_signature = coordinator.sign("south", north_site.work_text);
  const struct {
    const char* what;
    kelvarro::SignedMessage message;
    std::string queue;
    Verdict verdict;
  } cases[] = {
      {"unsigned", {good.body, ""}, "south", Verdict::not_signed},
      {"signed with another site's key", {good.body, north_worker.sign("north", good.body)}, "south",
       Verdict::not_signed},
      {"the address changed", {testsupport::replaced_once(good.body, "127.96.0.1", "127.66.6.6"), good.signature}, "south",
       Verdict::not_signed},
      {"taken off another site's queue", kelvarro::sign_job(controller_job(coordinator, "north"), coordinator),
       "south", Verdict::not_signed},
      {"work signed with another site's key", kelvarro::sign_job(as_north, coordinator), "south",
       Verdict::not_signed},
      {"a north job's work, signed for the south", kelvarro::sign_job(north_site, coordinator), "south",
       Verdict::not_a_job},
      {"a job id of another device",
       kelvarro::sign_job([&] { Job j = job; j.job_id += "x"; return j; }(), coordinator), "south",
       Verdict::not_a_job},
      {"expired", kelvarro::sign_job(controller_job(coordinator, "south", kNow - 60), coordinator), "south",
       Verdict::expired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckedJob got = check(c.message, south_worker, c.queue);
    EXPECT_EQ(got.verdict, c.verdict) << got.why;
  }
}

// An AP job a worker makes from a controller's listing carries the coordinator's work
// unchanged and passes another worker's checks; with a key being replaced, the first
// key signs and every key verifies.
TEST(JobSigning, ListedApJobsAndKeyRotation) {
  const SiteKeys coordinator = keys_of({{"south", kSouthKey}, {"south", kOldSouthKey}});
  const SiteKeys old_worker = keys_of({{"south", kOldSouthKey}, {"south", kSouthKey}});
  const Job controller = controller_job(coordinator);
  marrik::KnownHostsTable store;
  const marrik::Ap ap({.hostname = "roof-1", .ipaddr = "127.96.1.1", .mode = "ssh"});
  const Job listed = kelvarro::ap_job(controller, "south", ap, store);
  const CheckedJob c = check(kelvarro::sign_job(listed, old_worker), coordinator);
  ASSERT_EQ(c.verdict, Verdict::ok) << c.why;
  EXPECT_EQ(c.job.listed_by, controller.job_id);
  EXPECT_EQ(c.job.env.cmdlist_wlc_list, controller.env.cmdlist_wlc_list);
  EXPECT_EQ(coordinator.sign("south", "x"), kelvarro::hmac_sha256_hex(kSouthKey, "x"));
  // A listed AP's job that claims another controller's listing.
  Job stray = listed;
  stray.listed_by = listed.run_id + "/controller/north";
  EXPECT_EQ(check(kelvarro::sign_job(stray, coordinator), coordinator).verdict, Verdict::not_a_job);
}

TEST(JobSigning, TheKeyFile) {
  // The MAC is HMAC-SHA-256 (RFC 4231, test case 2), the same on every call.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(kelvarro::hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  testsupport::TempDir dir;
  const std::string key = kelvarro::new_site_key();
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(key, kelvarro::new_site_key());
  const std::string path = (dir / "keys").string();
  auto with = [&](const std::string& text, mode_t mode) {
    testsupport::write_file(path, text);
    ::chmod(path.c_str(), mode);
  };
  with("# rotation: the new key first\nnorth " + key + "\n\n  north " + std::string(64, 'A') + "\nsouth " +
           std::string(64, '0') + "\n",
       0600);
  const SiteKeys keys = SiteKeys::read(path);
  EXPECT_TRUE(keys.has("north") && keys.has("south") && !keys.has("east"));
  EXPECT_TRUE(keys.verify("north", "x", kelvarro::hmac_sha256_hex(std::string(32, '\xaa'), "x")));
  const struct {
    const char* what;
    std::string text;
    mode_t mode;
    std::string error;
  } refused[] = {
      {"readable by the group", "north " + key + "\n", 0640, "can be read by group or others (mode 0640)"},
      {"readable by others", "north " + key + "\n", 0604, "(mode 0604)"},
      {"a key too short", "north " + key.substr(2) + "\n", 0600, "line 1: the key of the site north is not 64"},
      {"not hexadecimal", "north " + std::string(63, 'a') + "g\n", 0600, "is not 64 hexadecimal digits"},
      {"no key", "\nnorth\n", 0600, "line 2: not a site name and a key"},
      {"a bad site name", "no/rth " + key + "\n", 0600, "line 1: not a site name and a key"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    with(c.text, c.mode);
    try {
      SiteKeys::read(path);
      ADD_FAILURE() << "not refused";
    } catch (const kelvarro::StartupError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(key.substr(4)), std::string::npos) << "the key is not shown";
    }
  }
}

}  // namespace
