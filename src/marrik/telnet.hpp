// The Telnet client that the device sessions talk through: connect within a time limit,
// write text lines, and wait for prompts in the decoded text the device sends back.
// Telnet command sequences are taken out of the incoming bytes and negotiations are
// passed to a handler; the rest is decoded as UTF-8 before any search, so prompts and
// returned text are always text. A connection belongs to the one thread that opened it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "marrik/unique_fd.hpp"
#include "marrik/utf8_decoder.hpp"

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
class TelnetClosed : public std::runtime_error {
 public:
  explicit TelnetClosed(const std::string& peer);
  const std::string& peer() const { return peer_; }

 private:
  std::string peer_;
};

// Connecting failed or ran out of time, or the socket reported an error.
class TelnetError : public std::runtime_error {
 public:
  TelnetError(const std::string& peer, const std::string& what_failed);
  const std::string& peer() const { return peer_; }

 private:
  std::string peer_;
};

class TelnetClient {
 public:
  // Called for every DO, DONT, WILL and WONT received, with the command and option
  // bytes; it answers through send_raw().
  using OptionHandler = std::function<void(TelnetClient&, unsigned char cmd, unsigned char option)>;

  // Connects to host:port (an IPv4 or IPv6 literal, or a name) within connect_limit,
  // trying each address the name resolves to. Without a handler every option is
  // refused: DO and DONT get WONT, WILL and WONT get DONT.
  TelnetClient(const std::string& host, int port, std::chrono::milliseconds connect_limit,
               OptionHandler handler = {});

  TelnetClient(TelnetClient&&) = default;
  TelnetClient& operator=(TelnetClient&&) = default;
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;
  ~TelnetClient() = default;

  // Sends UTF-8 text, doubling every 255 byte so the device does not read a command.
  void write(std::string_view text);
  // Sends bytes exactly as given; for negotiation answers.
  void send_raw(std::string_view bytes);

  struct ExpectResult {
    int index = -1;    // position in the prompt list, -1 for no match
    std::string text;  // the text consumed
  };

  // Prompt wait. The first prompt in list order that occurs anywhere in the unconsumed
  // text wins, even when another one occurs earlier in the text; the text up to and
  // including its first occurrence is consumed. When the limit passes first: no match,
  // with all unconsumed text. When the peer has ended the connection: no match with
  // the unconsumed text, or TelnetClosed when none is left. No limit waits for ever.
  ExpectResult expect(const std::vector<std::string>& prompts, std::optional<std::chrono::milliseconds> limit);

  // The text up to and including the first occurrence of s; the rest stays unconsumed.
  // When the limit passes first, all unconsumed text (perhaps none), without error.
  // When the peer has ended the connection, the unconsumed text, or TelnetClosed when
  // none is left. An empty s is found at once.
  std::string read_until(std::string_view s, std::optional<std::chrono::milliseconds> limit);

  // Releases the socket; text already received can still be read.
  void close() noexcept;
  // The peer ended the connection, or close() was called.
  bool closed() const noexcept { return ended_ || !fd_; }
  // "address:port" as given when connecting ("[address]:port" for IPv6), for messages.
  const std::string& peer() const noexcept { return peer_; }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Received { text, expired, ended };
  struct Wait {
    std::optional<Clock::time_point> deadline;
    bool polled = false;
  };

  Received receive(Wait& wait);
  void take_in(std::string_view bytes);
  void answer(unsigned char cmd, unsigned char option);
  std::string consume(std::size_t n);
  void send_all(std::string_view bytes);

  // Where the incoming byte stream stands between receives, so that a command
  // sequence split across two receives is still recognised.
  enum class In { data, iac, option, sub, sub_iac };

  std::string peer_;
  UniqueFd fd_;
  OptionHandler handler_;
  Utf8Decoder decoder_;
  std::string unconsumed_;
  In state_ = In::data;
  unsigned char pending_cmd_ = 0;
  bool ended_ = false;
};

}  // namespace marrik
