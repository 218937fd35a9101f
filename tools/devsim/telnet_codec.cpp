// Telnet byte format of a simulated device; see telnet_codec.hpp.
#include "tools/devsim/telnet_codec.hpp"

namespace devsim::telnet {

std::string offer() {
  return std::string{char(IAC), char(DO), char(TERMINAL_TYPE), char(IAC), char(WILL), char(ECHO)};
}

std::string escape(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (char c : data) {
    out += c;
    if (static_cast<unsigned char>(c) == IAC) out += c;
  }
  return out;
}

Decoder::Decoder(bool offered) {
  if (offered) {
    his_[TERMINAL_TYPE].asked = true;
    ours_[ECHO].asked = true;
  }
}

void Decoder::record(unsigned char byte) {
  if (negotiation_.size() < kMaxRecorded) negotiation_ += char(byte);
}

void Decoder::feed(std::string_view bytes, std::string& data, std::string& answers) {
  for (char ch : bytes) {
    auto byte = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::Data:
        if (byte == IAC) {
          state_ = State::Iac;
        } else {
          data += ch;
        }
        break;
      case State::Iac:
        if (byte == IAC) {  // an escaped 255 is data, not negotiation
          data += ch;
          state_ = State::Data;
          break;
        }
        record(IAC);
        record(byte);
        if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
          command_ = byte;
          state_ = State::Option;
        } else if (byte == SB) {
          state_ = State::Sub;
        } else {
          state_ = State::Data;  // NOP, GA, AYT, a stray SE...: nothing to answer
        }
        break;
      case State::Option:
        record(byte);
        negotiate(command_, byte, answers);
        state_ = State::Data;
        break;
      case State::Sub:
        record(byte);
        if (byte == IAC) state_ = State::SubIac;
        break;
      case State::SubIac:
        record(byte);
        // IAC SE ends the subnegotiation; IAC IAC is a 255 inside it; anything else
        // is a client error that we sit out until the next IAC SE.
        state_ = byte == SE ? State::Data : State::Sub;
        break;
    }
  }
}

// Answers follow the rules that keep both sides from looping: a request that would
// change nothing, or that answers one of ours, gets no reply; a request to turn on
// an option we did not offer or ask for is refused, once per option (a client that
// keeps asking would otherwise ping-pong with us for ever); turning off one that was
// on is acknowledged.
void Decoder::negotiate(unsigned char command, unsigned char option, std::string& answers) {
  auto reply = [&](unsigned char verb) {
    answers += char(IAC);
    answers += char(verb);
    answers += char(option);
  };
  bool about_client = command == WILL || command == WONT;  // the client's own option
  OptionState& s = about_client ? his_[option] : ours_[option];
  bool wants_on = command == WILL || command == DO;

  if (s.asked) {  // the answer to our request: accepted or refused, nothing to send
    s.asked = false;
    s.on = wants_on;
    return;
  }
  if (wants_on == s.on) return;
  if (wants_on) {
    if (s.refused) return;
    s.refused = true;
  }
  s.on = false;
  reply(about_client ? DONT : WONT);
}

}  // namespace devsim::telnet
