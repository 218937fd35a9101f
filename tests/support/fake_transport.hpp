// A scripted stand-in for a device connection, for unit tests of the channel and the
// command forms without sockets. The script is a list of steps: bytes the device
// sends (handed out at most `piece` bytes per receive, so one script can be fed 1, 7 or
// 4,096 bytes at a time), silence (the receive waits its whole deadline and reports
// expiry) and the end of the connection. Time is the fake's own: silence moves its
// clock to the deadline, and each receive may cost a fixed time, so time limits are
// tested without waiting. The calling thread's device deadline is honoured as the
// real transports honour it. Everything sent is recorded. One test thread uses it.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "marrik/device_deadline.hpp"
#include "marrik/device_error.hpp"
#include "marrik/transport.hpp"

namespace testsupport {

class FakeTransport : public marrik::Transport {
 public:
  struct Step {
    enum class Kind { bytes, silence, end };
    Kind kind = Kind::bytes;
    std::string bytes;
  };
  static Step bytes(std::string b) { return {Step::Kind::bytes, std::move(b)}; }
  static Step silence() { return {Step::Kind::silence, {}}; }
  static Step end() { return {Step::Kind::end, {}}; }

  explicit FakeTransport(std::vector<Step> script, std::size_t piece = 4096,
                         std::chrono::milliseconds per_receive = std::chrono::milliseconds(0))
      : script_(script.begin(), script.end()), piece_(piece), per_receive_(per_receive), now_(Clock::now()) {}

  void send(std::string_view text) override {
    if (closed_) throw marrik::DeviceError("fake: send failed: closed", peer(), name());
    sent.emplace_back(text);
  }

  Received receive(std::size_t max_bytes, std::optional<Clock::time_point> deadline) override {
    ++receives;
    if (closed()) return {Received::Status::ended, {}};
    now_ += per_receive_;
    // A script that has run out is a device that hung up.
    if (script_.empty() || script_.front().kind == Step::Kind::end) {
      ended_ = true;
      return {Received::Status::ended, {}};
    }
    Step& step = script_.front();
    if (step.kind == Step::Kind::silence) {
      if (!deadline) throw std::logic_error("silence without any deadline would wait for ever");
      now_ = std::max(now_, *deadline);
      script_.pop_front();
      return {Received::Status::expired, {}};
    }
    const std::size_t n = std::min({piece_, max_bytes, step.bytes.size()});
    Received r{Received::Status::data, step.bytes.substr(0, n)};
    step.bytes.erase(0, n);
    if (step.bytes.empty()) script_.pop_front();
    return r;
  }

  bool closed() const override { return ended_ || closed_; }
  void close() noexcept override { closed_ = true; }
  std::string name() const override { return "fake"; }
  std::string peer() const override { return "fake:1"; }
  std::string describe() const override { return "<fake session>"; }
  [[noreturn]] void throw_ended() const override {
    throw marrik::DeviceError("fake connection closed", peer(), name());
  }
  [[noreturn]] void throw_timeout(std::chrono::milliseconds limit) const override {
    throw marrik::DeviceError("fake: timed out after " + std::to_string(limit.count()) + " ms", peer(), name());
  }
  Clock::time_point now() const override { return now_; }

  std::vector<std::string> sent;
  int receives = 0;

 private:
  std::deque<Step> script_;
  std::size_t piece_;
  std::chrono::milliseconds per_receive_;
  Clock::time_point now_;
  bool ended_ = false;
  bool closed_ = false;
};

}  // namespace testsupport
