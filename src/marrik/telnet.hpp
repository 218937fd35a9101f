// The Telnet client, a Transport: connect within a time limit, send text, receive the
// data bytes the device sends. Telnet command sequences are taken out of the incoming
// bytes and negotiations are passed to a handler; what remains is the device's text,
// which a Channel decodes and searches. For direct use (tools, tests) the client also
// offers the two waits of its own Channel. A connection belongs to the one thread that
// opened it, and stays where it was built (its channel refers to it).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "marrik/channel.hpp"
#include "marrik/device_error.hpp"
#include "marrik/transport.hpp"
#include "base/unique_fd.hpp"

namespace marrik {

// Byte values of the Telnet standards that the client and the handlers need.
namespace telnet {
inline constexpr unsigned char kIac = 255;
inline constexpr unsigned char kDont = 254;
inline constexpr unsigned char kDo = 253;
inline constexpr unsigned char kWont = 252;
inline constexpr unsigned char kWill = 251;
inline constexpr unsigned char kSb = 250;
inline constexpr unsigned char kSe = 240;
inline constexpr unsigned char kEcho = 1;
inline constexpr unsigned char kTerminalType = 24;
inline constexpr unsigned char kIs = 0;
}  // namespace telnet

// The peer ended the connection and no unconsumed text is left to return.
class TelnetClosed : public DeviceError {
 public:
  explicit TelnetClosed(const std::string& peer);
  const std::string& peer() const { return device(); }
};

// Connecting failed or ran out of time, or the socket reported an error.
class TelnetError : public DeviceError {
 public:
  TelnetError(const std::string& peer, const std::string& what_failed);
  const std::string& peer() const { return device(); }
};

class TelnetClient : public Transport {
 public:
  // Called for every DO, DONT, WILL and WONT received, with the command and option
  // bytes; it answers through send_raw().
  using OptionHandler = std::function<void(TelnetClient&, unsigned char cmd, unsigned char option)>;

  // Connects to host:port (an IPv4 or IPv6 literal, or a name) within connect_limit,
  // trying each address the name resolves to. Without a handler every option is
  // refused: DO and DONT get WONT, WILL and WONT get DONT.
  TelnetClient(const std::string& host, int port, std::chrono::milliseconds connect_limit,
               OptionHandler handler = {});

  TelnetClient(TelnetClient&&) = delete;
  TelnetClient& operator=(TelnetClient&&) = delete;
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;
  ~TelnetClient() override = default;

  // Sends UTF-8 text, doubling every 255 byte so the device does not read a command.
  void write(std::string_view text);
  void send(std::string_view text) override { write(text); }
  // Sends bytes exactly as given; for negotiation answers.
  void send_raw(std::string_view bytes);
  // How long one send may wait for a device that does not read (the connect limit
  // until set): a device that floods negotiations and reads none of the answers fails
  // the send after it, with or without a device deadline.
  void set_send_limit(std::chrono::milliseconds limit) { send_limit_ = limit; }

  // One receive from the socket, with command sequences taken out and negotiations
  // answered; data bytes as the device sent them, not yet decoded.
  Received receive(std::size_t max_bytes, std::optional<Clock::time_point> deadline) override;

  using ExpectResult = marrik::ExpectResult;
  // The waits of the client's own channel (see Channel): text is decoded before it is
  // searched. A session reads through its own Channel instead; the two are not mixed.
  ExpectResult expect(const std::vector<std::string>& prompts, std::optional<std::chrono::milliseconds> limit) {
    return text_.expect(prompts, limit);
  }
  std::string read_until(std::string_view s, std::optional<std::chrono::milliseconds> limit) {
    return text_.read_until(s, limit);
  }

  // Releases the socket; text already received can still be read.
  void close() noexcept override;
  // The peer ended the connection, or close() was called.
  bool closed() const noexcept override { return ended_ || !fd_; }
  // "address:port" as given when connecting ("[address]:port" for IPv6), for messages.
  std::string peer() const override { return peer_; }
  std::string name() const override { return "telnet"; }
  std::string describe() const override { return "<Telnet session " + peer_ + ">"; }
  [[noreturn]] void throw_ended() const override { throw TelnetClosed(peer_); }
  [[noreturn]] void throw_timeout(std::chrono::milliseconds limit) const override;

 private:
  std::string take_in(std::string_view bytes);
  void answer(unsigned char cmd, unsigned char option);
  void send_all(std::string_view bytes);

  // Where the incoming byte stream stands between receives, so that a command
  // sequence split across two receives is still recognised.
  enum class In { data, iac, option, sub, sub_iac };

  std::string peer_;
  std::chrono::milliseconds send_limit_;
  base::UniqueFd fd_;
  OptionHandler handler_;
  In state_ = In::data;
  unsigned char pending_cmd_ = 0;
  bool ended_ = false;
  std::string held_;  // text of a receive whose negotiation answer failed
  Channel text_{*this};
};

}  // namespace marrik
