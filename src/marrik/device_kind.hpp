// DeviceKind: everything that sets one kind of device apart from the others in a CLI
// session — its prompts, the endings its dialogues wait for and their answers, the
// pager and question answers, the commands that open a session, its line ends, time
// limits and error kind — as data, in one place per kind (device_kind.cpp). The
// sessions hold the dialogue logic once and read these tables; the transports below
// know nothing about device kinds. The tables are constants, read by any thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace marrik {

// Which kind of DeviceError a session raises for the failures it finds itself.
enum class ErrorKind { device, nexar, ap };

// Raises a DeviceError of the kind, with the message as its what() text.
[[noreturn]] void raise_device_error(ErrorKind kind, const std::string& message, const std::string& device,
                                     const std::string& transport);

// Every member has a default member initializer, so a table names only what its kind uses.
struct DeviceKind {
  std::string word{};  // the device in messages: "WLC", "Nexar", "AP"
  ErrorKind error_kind = ErrorKind::device;

  // Opening the connection.
  std::chrono::milliseconds telnet_connect{10000};
  bool telnet_terminal_negotiation = false;  // announce a terminal type; otherwise refuse every option
  // SSH connect, key exchange and authentication limits: twice the command time limit
  // (a kind without one takes the others' 40 s); off leaves the library's defaults.
  bool ssh_connect_limits = true;
  // Printed on a line of its own after the SSH shell opened: prefix, address, suffix.
  std::string ssh_connected_prefix{};
  std::string ssh_connected_suffix{};

  // Dialogues. The Telnet waits look for `login_prompts` in list order; the SSH
  // dialogues judge each chunk by how it ends.
  std::vector<std::string> login_prompts{};
  std::string user_prompt{};        // user name wanted (first generation)
  std::string password_prompt{};    // login password wanted (first generation)
  std::string logged_in{};          // the prompt after a first-generation login
  std::string enable_command{};     // from the user prompt to the privileged one
  std::string user_level{};         // chunk ending of the user prompt
  std::string enable_password{};    // chunk ending that asks for the enable password
  std::string privileged{};         // chunk ending of the privileged prompt
  std::string answer_end = "\n";  // after a user name, a password, "enable"

  // Commands. The line end each transport appends to a command line, the prompt that
  // ends a command unless the caller names another, and the Telnet drain string.
  std::string telnet_line_end = "\n";
  std::string ssh_line_end = "\n";
  std::string until{};
  std::string drain{};
  // Sent, outputs discarded, when an SSH shell starts at the privileged prompt.
  std::vector<std::string> when_shell_starts_privileged{};
  // Sent, outputs discarded, once logged in and enabled.
  std::vector<std::string> opening_commands{};

  // Pagers and questions answered while a command runs (first generation).
  std::vector<std::string> pager_endings{};  // the text ends with one: answer "\n"
  std::string pager_word{};                  // an SSH chunk holds it anywhere: answer "\n"
  std::string question{};                    // the text ends with it: answer question_answer
  std::string question_answer{};
};

extern const DeviceKind kFirstGenerationController;
extern const DeviceKind kSecondGenerationController;
extern const DeviceKind kAccessPoint;

}  // namespace marrik
