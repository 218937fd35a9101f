// The Telnet byte format as a simulated device speaks it: the options the device
// offers on connect, the escaping of outgoing data, and a decoder that separates the
// client's data from its command sequences. The decoder keeps every command byte the
// client sent, exactly as received, so tests can check the client's negotiation byte
// for byte, and it works out the device's answers to the client's own requests.
// One decoder belongs to one connection and is used by that connection's thread only.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace devsim::telnet {

inline constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                               SE = 240;
inline constexpr unsigned char ECHO = 1, TERMINAL_TYPE = 24;

// IAC DO TERMINAL-TYPE, IAC WILL ECHO: what a device sends first when set to negotiate.
std::string offer();

// Doubles every 255 byte so the client reads it as data.
std::string escape(std::string_view data);

class Decoder {
 public:
  // `offered`: the device sent offer(), so the client's WILL TERMINAL-TYPE and DO ECHO
  // are answers to be accepted silently rather than requests to refuse.
  explicit Decoder(bool offered);

  // Consumes received bytes; appends the data bytes to `data` and the device's answers
  // (to send back) to `answers`. Sequences may be split anywhere across calls.
  void feed(std::string_view bytes, std::string& data, std::string& answers);

  // Every byte of every command sequence received so far, in order (capped at
  // kMaxRecorded so a client that never ends a subnegotiation cannot grow it forever).
  const std::string& negotiation() const noexcept { return negotiation_; }
  static constexpr std::size_t kMaxRecorded = 64 * 1024;

  bool client_terminal_type() const noexcept { return his_[TERMINAL_TYPE].on; }
  bool device_echoes() const noexcept { return ours_[ECHO].on; }

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  struct OptionState {
    bool on = false;
    bool asked = false;    // we sent a request and wait for its answer
    bool refused = false;  // we refused the client's request once already
  };
  void record(unsigned char byte);
  void negotiate(unsigned char command, unsigned char option, std::string& answers);

  State state_ = State::Data;
  unsigned char command_ = 0;
  std::string negotiation_;
  std::array<OptionState, 256> ours_{};  // options the device performs (WILL/WONT from us)
  std::array<OptionState, 256> his_{};   // options the client performs (DO/DONT from us)
};

}  // namespace devsim::telnet
