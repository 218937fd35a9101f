// The text layer over a transport; see channel.hpp.
#include "marrik/channel.hpp"

#include <utility>

#include "marrik/device_deadline.hpp"
#include "marrik/output_limit.hpp"

namespace marrik {
namespace {

// Accumulated-text waits read in pieces of this size.
constexpr std::size_t kTextReceive = 4096;

}  // namespace

// On the transport's clock, so that a scripted transport's time counts as well.
bool Channel::device_deadline_passed() const {
  const auto d = DeviceDeadline::current();
  return d && now() >= *d;
}

Channel::Wait Channel::take(std::optional<Clock::time_point> deadline, bool& polled) {
  // The device's deadline ends every wait, whatever the wait's own limit.
  const auto until = DeviceDeadline::earliest(deadline);
  // Checked here and not only by the transport: a peer that never stops sending keeps
  // every receive returning at once, and the limit must still end the wait.
  if (until && polled && now() >= *until) {
    if (device_deadline_passed()) throw DeadlinePassed();
    return Wait::expired;
  }
  Transport::Received r = receive_sliced(kTextReceive, until);
  polled = true;
  switch (r.status) {
    case Transport::Received::Status::data: {
      const std::string text = decoder_.decode(r.bytes);
      make_reply_room(unconsumed_, text.size(), output_limit_);
      unconsumed_ += text;
      return Wait::text;
    }
    case Transport::Received::Status::expired:
      if (device_deadline_passed()) throw DeadlinePassed();
      return Wait::expired;
    case Transport::Received::Status::ended:
      // A character cut off by the end of the stream still shows, as U+FFFD.
      unconsumed_ += decoder_.finish();
      return Wait::ended;
  }
  return Wait::ended;
}

ExpectResult Channel::expect(const std::vector<std::string>& prompts, std::optional<std::chrono::milliseconds> limit) {
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = now() + *limit;
  bool polled = false;
  // Text before `scanned` held none of the prompts at the last look, so only the
  // overlap with new text needs searching again: long outputs stay linear.
  std::size_t scanned = 0;
  for (;;) {
    for (std::size_t i = 0; i < prompts.size(); ++i) {
      const std::string& p = prompts[i];
      const std::size_t overlap = p.empty() ? 0 : p.size() - 1;
      const std::size_t from = scanned > overlap ? scanned - overlap : 0;
      const std::size_t pos = unconsumed_.find(p, from);
      if (pos != std::string::npos) return {static_cast<int>(i), consume(pos + p.size())};
    }
    if (const std::size_t most = output_limit_; most != 0 && unconsumed_.size() > most) {
      // Text that runs past the limit without a prompt in it is not kept beyond it; the
      // command form adds which command it was.
      std::string kept = consume(unconsumed_.size());
      kept.resize(most);
      throw OutputLimitExceeded(most, "", std::move(kept), transport_.peer(), transport_.name());
    }
    scanned = unconsumed_.size();
    switch (take(deadline, polled)) {
      case Wait::text:
        break;
      case Wait::expired:
        return {-1, consume(unconsumed_.size())};
      case Wait::ended:
        if (unconsumed_.empty()) transport_.throw_ended();
        return {-1, consume(unconsumed_.size())};
    }
  }
}

std::string Channel::read_until(std::string_view s, std::optional<std::chrono::milliseconds> limit) {
  if (s.empty()) return "";
  return expect({std::string(s)}, limit).text;
}

std::string Channel::receive_chunk(std::size_t max_bytes) {
  // Text an accumulated wait left over is handed out first, so no byte is lost when
  // the two ways of reading meet on one channel.
  if (!unconsumed_.empty()) return consume(unconsumed_.size());
  if (transport_.closed()) return decoder_.finish();
  // A device that keeps sending without a prompt is stopped here, since every chunk
  // passes this way; otherwise the device's deadline shortens the wait.
  if (device_deadline_passed()) throw DeadlinePassed();
  Transport::Received r = receive_sliced(max_bytes, DeviceDeadline::earliest(now() + receive_limit_));
  switch (r.status) {
    case Transport::Received::Status::data:
      return decoder_.decode(r.bytes);
    case Transport::Received::Status::expired:
      if (device_deadline_passed()) throw DeadlinePassed();
      transport_.throw_timeout(receive_limit_);
    case Transport::Received::Status::ended:
      break;
  }
  return decoder_.finish();
}

Transport::Received Channel::receive_sliced(std::size_t max_bytes, std::optional<Clock::time_point> until) {
  for (;;) {
    std::optional<Clock::time_point> wait_until = until;
    const auto slice = DeviceDeadline::slice(now());
    const bool sliced = slice && (!until || *slice < *until);
    if (sliced) wait_until = slice;
    Transport::Received r = transport_.receive(max_bytes, wait_until);
    // The end of a slice is no answer: the wait goes on unless the run was stopped.
    if (r.status != Transport::Received::Status::expired || !sliced || device_deadline_passed()) return r;
  }
}

std::string Channel::consume(std::size_t n) {
  // All of it moves: a long reply is not held twice.
  if (n >= unconsumed_.size()) return std::exchange(unconsumed_, {});
  std::string out = unconsumed_.substr(0, n);
  unconsumed_.erase(0, n);
  return out;
}

}  // namespace marrik
