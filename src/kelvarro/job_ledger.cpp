// The coordinating run's account of its jobs; see job_ledger.hpp.
#include "kelvarro/job_ledger.hpp"

namespace kelvarro {

// If the result came first, the entry is already done, so the job is not counted as waiting again.
void JobLedger::expect(const std::string& job_id, std::string site, std::string device, bool ap) {
  if (entries_.count(job_id)) return;
  entries_.emplace(job_id, Entry{std::move(site), std::move(device), ap, Entry::State::waiting});
  order_.push_back(job_id);
  ++waiting_;
}

bool JobLedger::result(const std::string& job_id, const std::string& site, const std::string& device, bool ap) {
  auto it = entries_.find(job_id);
  // An unexpected job goes straight in as done; it was never in waiting_, so the count stays
  // untouched.
  if (it == entries_.end()) {
    entries_.emplace(job_id, Entry{site, device, ap, Entry::State::done});
    order_.push_back(job_id);
    return true;
  }
  // A job leaves the waiting state once, so waiting_ drops once per job and cannot wrap below
  // zero.
  if (it->second.state != Entry::State::waiting) return false;
  it->second.state = Entry::State::done;
  --waiting_;
  return true;
}

bool JobLedger::failed(const std::string& job_id) {
  auto it = entries_.find(job_id);
  if (it == entries_.end() || it->second.state != Entry::State::waiting) return false;
  it->second.state = Entry::State::failed;
  --waiting_;
  return true;
}

std::vector<std::pair<std::string, JobLedger::Entry>> JobLedger::still_waiting() const {
  std::vector<std::pair<std::string, Entry>> out;
  // The map sorts by id, so order_ supplies the order of arrival; its ids are all in the map, as
  // nothing is erased.
  for (const std::string& id : order_) {
    const Entry& e = entries_.at(id);
    if (e.state == Entry::State::waiting) out.emplace_back(id, e);
  }
  return out;
}

const JobLedger::Entry* JobLedger::find(const std::string& job_id) const {
  auto it = entries_.find(job_id);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace kelvarro
