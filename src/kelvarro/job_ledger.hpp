// The coordinating run's account of its jobs: which jobs it waits for, which have given
// their result, and which can give none. A job is waited for from when it is published
// (a controller's or a settings-file AP's) or learned (an AP a controller's result
// listed); the first result of a job counts and every later one is a repeat; a job
// that its workers dropped, or that nobody took by the deadline, ends failed.
// Threading: one thread (the coordinator's broker loop) uses a ledger.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelvarro {

class JobLedger {
 public:
  struct Entry {
    std::string site;
    std::string device;  // as error lines name it
    bool ap = false;
    enum class State { waiting, done, failed } state = State::waiting;
  };

  // A job the run waits for; a second expectation of the same job changes nothing.
  void expect(const std::string& job_id, std::string site, std::string device, bool ap);
  // The job's result arrived. True when it is the first (the result counts): for a job
  // the ledger did not expect yet (an AP's result before its controller's), it is
  // expected from now on. False for a repeat, or a job that already failed.
  bool result(const std::string& job_id, const std::string& site, const std::string& device, bool ap);
  // The job ended without a result; true when it was still waited for.
  bool failed(const std::string& job_id);

  // Every job has its result or failed.
  bool complete() const { return waiting_ == 0; }
  std::size_t waiting() const { return waiting_; }
  // The jobs still waited for, in the order they were first expected.
  std::vector<std::pair<std::string, Entry>> still_waiting() const;
  const Entry* find(const std::string& job_id) const;

 private:
  std::map<std::string, Entry> entries_;
  std::vector<std::string> order_;
  std::size_t waiting_ = 0;
};

}  // namespace kelvarro
