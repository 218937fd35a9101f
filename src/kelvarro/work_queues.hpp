// Where the jobs and results of a distributed run travel on the broker, and how the
// broker is reached. Jobs go to one durable topic exchange, routed by site (so that the
// broker's topic permissions can keep a worker's user to its own sites), into one
// durable quorum queue per site that every worker of the site consumes; a job handed
// out kJobDeliveries times without being acknowledged (its workers died or gave it
// back) is dead-lettered to a headers exchange, which routes it, by its run_id header,
// to the reply queue of the run that published it. Results go to a direct exchange of
// their own, routed by run id to that run's reply queue, so a worker needs no right to
// publish anywhere else. Every message is persistent and every queue durable, so a
// broker restart loses nothing that was confirmed.
// Threading: functions over a connection the calling thread uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "kelvarro/amqp_connection.hpp"
#include "kelvarro/job_message.hpp"
#include "kelvarro/settings.hpp"

namespace kelvarro {

inline const std::string kJobsExchange = "kelvarro.jobs";
inline const std::string kDeadJobsExchange = "kelvarro.jobs.dead";
inline const std::string kResultsExchange = "kelvarro.results";
// How often a job is handed out before it is dead-lettered.
inline constexpr int kJobDeliveries = 3;

// The message headers: which run a message belongs to, and what it is.
inline const std::string kRunIdHeader = "run_id";
inline const std::string kKindHeader = "kind";
inline const std::string kJobKind = "job";
inline const std::string kResultKind = "result";
inline const std::string kListingKind = "listing";
// The signature of the message's body with its site's key (job_signing.hpp).
inline const std::string kSignatureHeader = "signature";

std::string site_queue(const std::string& site);     // "kelvarro.jobs.<site>"
std::string reply_queue(const std::string& run_id);  // "kelvarro.reply.<run id>"

// The broker of the [DataExport] connection settings (with TLS when dx_tls is on).
AmqpTarget broker_target(const ExportSettings& settings);

// Declares the three exchanges and the site's queue, bound to the jobs exchange; returns
// how many consumers (workers) the queue has.
std::uint32_t declare_site(AmqpConnection& c, const std::string& site);
// Declares the run's reply queue, bound to the results exchange and to the dead-job
// exchange for the run's own results and jobs.
// It goes away on its own once unused for `expires`, should the run never come back.
void declare_reply_queue(AmqpConnection& c, const std::string& run_id, std::chrono::seconds expires);

// The properties of a job, result or listing of a run, with the body's signature.
AmqpConnection::Message work_message(const std::string& run_id, const std::string& kind, const std::string& job_id,
                                     const std::string& signature);
// The properties of a job: a job of a run with a deadline expires on the broker some
// seconds after it, so a site nobody serves does not gather the jobs of runs that ended.
AmqpConnection::Message job_properties(const Job& job, const std::string& signature);
inline constexpr std::chrono::seconds kJobExpiryMargin{10};

// Takes the messages a confirm covers off `by_tag` (publish tag -> what was sent),
// calling `settle(value, ack)` for each, in tag order.
template <typename Value, typename Settle>
void settle_confirmed(std::map<std::uint64_t, Value>& by_tag, const AmqpConnection::Confirm& c, Settle settle) {
  auto it = c.multiple ? by_tag.begin() : by_tag.find(c.tag);
  while (it != by_tag.end() && it->first <= c.tag) {
    settle(it->second, c.ack);
    it = by_tag.erase(it);
    if (!c.multiple) break;
  }
}

// The value of a delivery's string header; "" when it has none.
std::string header(const AmqpConnection::Delivery& d, const std::string& name);

}  // namespace kelvarro
