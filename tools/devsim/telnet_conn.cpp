// Server-side Telnet connection; see telnet_conn.hpp.
#include "tools/devsim/telnet_conn.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/fd_io.hpp"

namespace devsim {

TelnetConn::TelnetConn(Socket socket, bool negotiate, NegotiationSink sink)
    : socket_(std::move(socket)), decoder_(negotiate), sink_(std::move(sink)) {
  if (negotiate) {
    try {
      send_all(telnet::offer());
    } catch (const ConnClosed&) {
      closed_ = true;  // the client left before we said anything; the first read reports it
    }
  }
}

void TelnetConn::send_all(std::string_view bytes) {
  // EAGAIN here means the send time limit passed: the client stopped reading.
  if (!base::send_all(socket_.get(), bytes)) throw ConnClosed("telnet: the client is gone");
}

void TelnetConn::write(std::string_view bytes) {
  if (closed_) throw ConnClosed("telnet: connection closed");
  send_all(telnet::escape(bytes));
}

std::string TelnetConn::read(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  if (closed_) throw ConnClosed("telnet: connection closed");
  auto deadline = Clock::now() + std::max(limit, std::chrono::milliseconds(0));
  std::string data, answers;
  char buffer[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{socket_.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return data;  // nothing (or only negotiation) in time
    ssize_t n = ready < 0 ? -1 : ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      throw ConnClosed("telnet: the client closed the connection");
    }
    std::size_t recorded = decoder_.negotiation().size();
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), data, answers);
    if (!answers.empty()) {
      try {
        send_all(answers);
      } catch (const ConnClosed&) {
        // The next read sees the end of the stream and reports it.
      }
      answers.clear();
    }
    if (sink_ && decoder_.negotiation().size() != recorded) sink_(decoder_.negotiation());
    if (!data.empty()) return data;
  }
}

void TelnetConn::close() {
  if (!closed_) ::shutdown(socket_.get(), SHUT_RDWR);
  closed_ = true;
}

}  // namespace devsim
