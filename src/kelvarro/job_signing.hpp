// Jobs and results signed with the key of their site. A message's signature is the
// HMAC-SHA-256 of its body, the exact bytes sent, with the site's key, carried in the
// message's "signature" header; the body names the run, the job, the site and the
// expiry, so none of them can be changed or the message carried elsewhere without
// the key. A job also carries its run's work (settings, lists, transfer servers) with
// the coordinator's own signature of it, so that an AP job a worker makes from a
// controller's listing holds what the coordinator wrote, unchanged.
//
// A worker does a job only when it verifies with the key of the site whose queue it
// came from, names that site, carries the site's signed work of the same run and
// expiry, names its device as its job id does, and has not expired.
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kelvarro/job_message.hpp"
#include "kelvarro/site_keys.hpp"

namespace kelvarro {

// A message ready to publish: its body and the body's signature.
struct SignedMessage {
  std::string body;
  std::string signature;
};

// The job's message signed with its site's key; its work is the signed one it holds.
SignedMessage sign_job(const Job& job, const SiteKeys& keys);

// A job taken off the queue of a site, as checked before anything is done with it.
struct CheckedJob {
  enum class Verdict {
    ok,
    not_signed,  // no signature of the site's: nobody who holds the site's key wrote it
    not_a_job,   // signed, but not a job this worker can do
    expired,     // its run stopped waiting for it
  };
  Verdict verdict = Verdict::not_signed;
  Job job;          // read whole (its work too) when ok
  std::string why;  // what failed, for the log
};

// `now`: seconds since the epoch.
CheckedJob check_job(const std::string& body, std::string_view signature, const std::string& site,
                     const SiteKeys& keys, std::int64_t now);

}  // namespace kelvarro
