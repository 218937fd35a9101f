// Asks the user for a value at the terminal: user names with echo, passwords without.
// End of input at a prompt is an error, since the program cannot go on without the
// credential.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvarro {

class PromptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Shows text and returns the typed line without its line end.
  virtual std::string ask(const std::string& text, bool echo) = 0;
};

// Echoed prompts print on standard output and read standard input. Hidden prompts use
// the controlling terminal with echo switched off; without one they warn on the error
// stream and read standard input.
class TerminalPrompter : public Prompter {
 public:
  std::string ask(const std::string& text, bool echo) override;
};

}  // namespace kelvarro
