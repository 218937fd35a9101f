// The broker's exchanges and queues of a distributed run; see work_queues.hpp.
#include "kelvarro/work_queues.hpp"

#include <algorithm>
#include <cstdlib>

namespace kelvarro {

std::string site_queue(const std::string& site) { return kJobsExchange + "." + site; }

std::string reply_queue(const std::string& run_id) { return "kelvarro.reply." + run_id; }

// The port goes through atoi, so text that does not start with a number gives port 0 rather than
// an error here. An unset password is sent as an empty one.
AmqpTarget broker_target(const ExportSettings& s) {
  return {.host = s.dx_srv_addr,
          .port = std::atoi(s.dx_srv_port.c_str()),
          .user = s.dx_srv_user,
          .password = s.dx_srv_pasw.value_or(""),
          .vhost = "/",
          .tls = s.dx_tls ? std::optional<AmqpTls>(
                                AmqpTls{.ca_file = s.dx_tls_ca, .cert_file = s.dx_tls_cert, .key_file = s.dx_tls_key})
                          : std::nullopt};
}

// Declaring again with the same arguments changes nothing on the broker, so each new connection
// can repeat this; differing arguments for an existing name are refused.
std::uint32_t declare_site(AmqpConnection& c, const std::string& site) {
  // A site name holds no "*" or "#", so binding by it routes exactly its jobs.
  c.declare_exchange(kJobsExchange, "topic", true);
  c.declare_exchange(kDeadJobsExchange, "headers", true);
  c.declare_exchange(kResultsExchange, "direct", true);
  // With kJobDeliveries at 3 the limit is 2: a job may come back twice, and the third return
  // dead-letters it.
  AmqpConnection::QueueOptions q{.durable = true};
  // The broker counts the returns: past kJobDeliveries - 1 of them the next one
  // dead-letters the job instead of handing it out again.
  q.arguments = {{"x-queue-type", std::string("quorum")},
                 {"x-delivery-limit", std::int64_t(kJobDeliveries - 1)},
                 {"x-dead-letter-exchange", kDeadJobsExchange}};
  // The count is taken at declaration, so a caller that starts consuming afterwards is not in it.
  const std::uint32_t consumers = c.declare_queue(site_queue(site), q);
  c.bind_queue(site_queue(site), kJobsExchange, site);
  return consumers;
}

void declare_reply_queue(AmqpConnection& c, const std::string& run_id, std::chrono::seconds expires) {
  c.declare_exchange(kDeadJobsExchange, "headers", true);
  c.declare_exchange(kResultsExchange, "direct", true);
  AmqpConnection::QueueOptions q{.durable = true};
  // x-expires is in milliseconds: 60 s becomes 60000. Widening comes before the multiplication.
  q.arguments = {{"x-expires", std::int64_t(expires.count()) * 1000}};
  c.declare_queue(reply_queue(run_id), q);
  c.bind_queue(reply_queue(run_id), kResultsExchange, run_id);
  // A headers exchange ignores the routing key, hence the empty one; "all" demands that both
  // headers match, so another run's dead jobs stay out.
  c.bind_queue(reply_queue(run_id), kDeadJobsExchange, "",
               {{"x-match", std::string("all")}, {kRunIdHeader, run_id}, {kKindHeader, kJobKind}});
}

AmqpConnection::Message work_message(const std::string& run_id, const std::string& kind, const std::string& job_id,
                                     const std::string& signature) {
  return {.headers = {{kRunIdHeader, run_id}, {kKindHeader, kind}, {kSignatureHeader, signature}},
          .message_id = job_id,
          .correlation_id = "",
          .content_type = "application/json",
          .persistent = true};
}

AmqpConnection::Message job_properties(const Job& job, const std::string& signature) {
  AmqpConnection::Message m = work_message(job.run_id, kJobKind, job.job_id, signature);
  // A not_after of 0 or less means no deadline, and the job then carries no expiration.
  if (job.not_after > 0) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto until = (job.not_after + kJobExpiryMargin.count()) * 1000;
    // The expiration is a time to live, not a clock time: not_after 1000 gives until = 1010000,
    // and at now = 1004000 the text is "6000". A moment already past gives "1", never a negative
    // number.
    m.expiration = std::to_string(std::max<std::int64_t>(1, until - now));
  }
  return m;
}

std::string header(const AmqpConnection::Delivery& d, const std::string& name) {
  // The first exact match wins; an absent header and an empty one look the same to the caller.
  for (const auto& [key, value] : d.headers)
    if (key == name) return value;
  return "";
}

}  // namespace kelvarro
