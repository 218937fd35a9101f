// The first-generation controller's Telnet negotiation; see telnet_options.hpp.
#include "marrik/telnet_options.hpp"

#include <algorithm>
#include <string>

namespace marrik {
namespace {

std::string command(unsigned char verb, unsigned char option) {
  return {static_cast<char>(telnet::kIac), static_cast<char>(verb), static_cast<char>(option)};
}

}  // namespace

void process_option(TelnetClient& c, unsigned char cmd, unsigned char option) {
  using namespace telnet;
  if (cmd == kDo && option == kTerminalType) {
    // The controller expects the name without first asking for it with SB SEND, so it
    // goes out in the same write as the WILL.
    std::string answer = command(kWill, kTerminalType);
    answer += command(kSb, kTerminalType);
    answer += static_cast<char>(kIs);
    answer += terminal_type_name;
    answer += static_cast<char>(kIac);
    answer += static_cast<char>(kSe);
    c.send_raw(answer);
  } else if (cmd == kWill && option == kEcho) {
    c.send_raw(command(kDo, kEcho));
  } else if (cmd == kDo || cmd == kDont) {
    c.send_raw(command(kWont, option));
  } else if (cmd == kWill || cmd == kWont) {
    c.send_raw(command(kDont, option));
  }
}

static_assert(terminal_type_name.size() == 8 &&
              std::all_of(terminal_type_name.begin(), terminal_type_name.end(),
                          [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }));

}  // namespace marrik
