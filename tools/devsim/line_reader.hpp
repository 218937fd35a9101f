// What a client types into a simulated device, cut into lines (or single keys, where
// the device waits for one key, as at a pager). Clients end lines differently over
// Telnet and SSH: "\r\n", "\r\0", "\n" and a lone "\r" all end one line, and a "\r"
// whose partner arrives in a later read still ends only one.
#pragma once

#include <string>

#include "tools/devsim/conn.hpp"

namespace devsim {

class LineReader {
 public:
  explicit LineReader(Conn& conn) : conn_(conn) {}

  // The next line, without its line end. Waits as long as it takes; throws
  // ConnClosed when the client goes away.
  std::string line();
  // The next key: one character, with any line end given as "\n".
  char key();
  // Drops what was typed ahead: what was received and not yet read, and what arrives
  // without waiting. Returns it.
  std::string discard_typeahead();

 private:
  void fill();
  void drop_partner_of_cr();

  Conn& conn_;
  std::string buf_;
  bool after_cr_ = false;  // a "\r" ended the last line; a "\n" or "\0" next belongs to it
};

}  // namespace devsim
