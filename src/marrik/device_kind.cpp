// The three device kinds' tables; see device_kind.hpp.
#include "marrik/device_kind.hpp"

#include "marrik/session_error.hpp"

namespace marrik {

void raise_device_error(ErrorKind kind, const std::string& message, const std::string& device,
                        const std::string& transport) {
  switch (kind) {
    case ErrorKind::nexar:
      throw NexarSessionException(message, device, transport);
    case ErrorKind::ap:
      throw ApSessionException(message, device, transport);
    case ErrorKind::device:
      break;
  }
  throw DeviceError(message, device, transport);
}

// One CLI level with a " >" prompt; user name and password are asked inside the shell,
// also after an SSH login; long outputs page and some commands ask "(y/n)".
const DeviceKind kFirstGenerationController{
    .word = "WLC", .error_kind = ErrorKind::device,
    // The controller expects a terminal type.
    .telnet_connect = std::chrono::milliseconds(15000), .telnet_terminal_negotiation = true,
    .login_prompts = {"User: ", "Password:", ">"},
    .user_prompt = "User: ", .password_prompt = "Password:", .logged_in = ">",
    // Commands end in "\n" over both transports.
    .ssh_line_end = "\n", .until = " >", .drain = ">",
    .pager_endings = {"--More-- or (q)uit", "Press Enter to continue..."}, .pager_word = "abort",
    .question = "(y/n)", .question_answer = "y\n",
};

// A user prompt ending in ">", "enable" to a privileged prompt ending in "#", paging
// off per session, "[confirm]" questions.
const DeviceKind kSecondGenerationController{
    .word = "Nexar", .error_kind = ErrorKind::nexar, .telnet_connect = std::chrono::milliseconds(10000),
    .login_prompts = {"Username:", "Password:", ">", "#"},
    // The SSH enable dialogue: chunk endings.
    .enable_command = "enable", .user_level = ">", .enable_password = "Password: ", .privileged = "#",
    // Over SSH a command line ends in a carriage return.
    .ssh_line_end = "\r", .until = "#", .drain = "#", .opening_commands = {"term len 0"},
    .question = "[confirm]", .question_answer = "\n",
};

// The controller's CLI with two more steps: the SSH login is reported on the console,
// a shell that starts privileged is asked for its inventory and clock first, and the
// CAPWAP console CLI is switched on after paging is off.
const DeviceKind kAccessPoint = [] {
  DeviceKind ap = kSecondGenerationController;  // defined above: initialised first
  ap.word = "AP";
  ap.error_kind = ErrorKind::ap;
  ap.ssh_connected_prefix = "SSH to ApIp  ";
  ap.ssh_connected_suffix = "   ..done";
  ap.when_shell_starts_privileged = {"show inventory", "show clock"};
  ap.opening_commands = {"term len 0", "debug capwap con cli"};
  return ap;
}();

}  // namespace marrik
