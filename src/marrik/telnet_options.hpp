// The option negotiation that the first-generation controller expects from its Telnet
// clients: announce a terminal type at once, let the controller echo, refuse the rest.
// The handler answers on the connection it is given, on that connection's one thread.
#pragma once

#include <string_view>

#include "marrik/telnet.hpp"

namespace marrik {

// Announced as the terminal type: 8 ASCII letters.
inline constexpr std::string_view terminal_type_name = "KELVTERM";

// DO TERMINAL-TYPE: WILL TERMINAL-TYPE and, unasked, the IS subnegotiation with the name.
// WILL ECHO: DO ECHO. Any other DO and any DONT: WONT. Any other WILL and any WONT: DONT.
// Other commands get no answer.
void process_option(TelnetClient& c, unsigned char cmd, unsigned char option);

}  // namespace marrik
