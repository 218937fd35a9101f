// Signed jobs; see job_signing.hpp.
#include "kelvarro/job_signing.hpp"

#include "kelvarro/job_work.hpp"
#include "kelvarro/work_queues.hpp"

namespace kelvarro {
namespace {

// Whether the job's id is the one its device and source give it: a signed job of one
// device cannot be passed off under the id of another.
bool names_its_device(const Job& j) {
  // A controller's job is published by the run itself, so it may not claim to come from another
  // job's listing.
  if (j.kind == Job::Kind::controller)
    return j.listed_by.empty() && j.job_id == controller_job_id(j.run_id, j.section);
  // An AP from a listing must name the job of the controller in its own section: with section
  // "east", listed_by has to equal the id of east's controller job.
  if (!j.listed_by.empty() && (j.section.empty() || j.listed_by != controller_job_id(j.run_id, j.section)))
    return false;
  return j.job_id == ap_job_id(j.run_id, j.section, j.hostname, j.ipaddr);
}

}  // namespace

// The signature covers the body's exact bytes, so the body must travel unchanged.
SignedMessage sign_job(const Job& job, const SiteKeys& keys) {
  SignedMessage m{encode_job(job), {}};
  m.signature = keys.sign(job.site, m.body);
  return m;
}

// Each signature is verified before the text it covers is parsed. Use the returned job only when
// the verdict is ok; after an early return it may be empty or partly filled.
CheckedJob check_job(const std::string& body, std::string_view signature, const std::string& site,
                     const SiteKeys& keys, std::int64_t now) {
  using Verdict = CheckedJob::Verdict;
  CheckedJob c;
  if (!keys.verify(site, body, signature)) {
    c.why = signature.empty() ? "it has no signature" : "its signature is not one of the site's key";
    return c;
  }
  try {
    c.job = decode_job(body);
  } catch (const JobMessageError& e) {
    c.verdict = Verdict::not_a_job;
    c.why = e.what();
    return c;
  }
  if (c.job.site != site) {
    c.why = "it names the site " + c.job.site;
    return c;
  }
  if (!keys.verify(site, c.job.work_text, c.job.work_signature)) {
    c.why = "its work is not signed with the site's key";
    return c;
  }
  // Set ahead for both failures below: unreadable work and a mismatched id.
  c.verdict = Verdict::not_a_job;
  try {
    read_work(c.job);
  } catch (const JobMessageError& e) {
    c.why = e.what();
    return c;
  }
  if (!names_its_device(c.job)) {
    c.why = "its job id " + c.job.job_id + " does not name its device";
    return c;
  }
  // A not_after of 0 never expires. Being last, this check reports expiry only for a job that
  // passed all the others.
  if (c.job.not_after > 0 && now > c.job.not_after + kJobExpiryMargin.count()) {
    c.verdict = Verdict::expired;
    c.why = "its run stopped waiting for it";
    return c;
  }
  c.verdict = Verdict::ok;
  return c;
}

}  // namespace kelvarro
