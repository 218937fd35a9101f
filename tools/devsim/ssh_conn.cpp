// Shell channel of a device's SSH connection; see ssh_conn.hpp.
#include "tools/devsim/ssh_conn.hpp"

#include <algorithm>

namespace devsim {

SshConn::SshConn(SshSession session, SshChannel channel)
    : session_(std::move(session)), channel_(std::move(channel)) {}

bool SshConn::gone() const {
  return closed_ || !ssh_is_connected(session_.get()) || ssh_channel_is_eof(channel_.get()) ||
         ssh_channel_is_closed(channel_.get());
}

void SshConn::write(std::string_view bytes) {
  if (closed_) throw ConnClosed("ssh: connection closed");
  while (!bytes.empty()) {
    // libssh takes the length as uint32_t; large writes go in pieces.
    auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1 << 20));
    int n = ssh_channel_write(channel_.get(), bytes.data(), piece);
    if (n <= 0) throw ConnClosed("ssh: the client is gone");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string SshConn::read(std::chrono::milliseconds limit) {
  if (closed_) throw ConnClosed("ssh: connection closed");
  auto ms = static_cast<int>(std::clamp<long long>(limit.count(), 0, 24LL * 3600 * 1000));
  // Large reads matter: taking the channel 4 KiB at a time made a client's bulk
  // input crawl at a quarter of the speed. The buffer is the connection's, made once
  // and never cleared: most reads bring one short command line.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kReadBuffer);
  int n = ssh_channel_read_timeout(channel_.get(), buffer_.get(), kReadBuffer, 0, ms);
  if (n > 0) return std::string(buffer_.get(), static_cast<std::size_t>(n));
  // Zero is both "nothing in time" and "end of stream"; the channel's state tells.
  if (n < 0 || gone()) throw ConnClosed("ssh: the client closed the connection");
  return {};
}

void SshConn::close() {
  if (closed_) return;
  closed_ = true;
  if (ssh_channel_is_open(channel_.get())) {
    ssh_channel_send_eof(channel_.get());
    ssh_channel_close(channel_.get());
  }
  // ssh_disconnect frees the session's channels; ours must be gone before that.
  channel_.reset();
  ssh_disconnect(session_.get());
}

}  // namespace devsim
