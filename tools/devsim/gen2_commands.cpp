// Commands of the second-generation controller (Vorsk software): the version banner
// with the release word and uptime line, the AP listing, a "[confirm]" question and
// canned outputs for the packaged command list.
#include <array>

#include "base/text.hpp"
#include "tools/devsim/ap_summary.hpp"
#include "tools/devsim/controller_commands.hpp"

namespace devsim {
namespace {

// One fixed reply: command must equal the whole normalised line, and the braces in text are filled
// in from the device when the reply is made.
struct Canned {
  std::string_view command;
  std::string_view text;
};

constexpr std::array<Canned, 8> canned{{
    {"show clock", "{clock} UTC\n"},
    {"show inventory", "Chassis      Orvane wireless controller\n"
                       "  model      {model}\n"
                       "  serial     {serial}\n"},
    {"show redundancy summary", "Redundancy mode: standalone\nLocal state: ACTIVE\n"},
    {"show wlan summary", "Number of WLANs: 1\n\nID  Profile Name  SSID  Status\n"
                          "1   lab           lab   UP\n"},
    {"show radio summary", "Radios up: {ap_count} on 2.4 GHz, {ap_count} on 5 GHz\n"},
    {"show client summary", "Number of Clients: 0\n"},
    {"show logg", "Logging to buffer: on (64000 bytes)\n\n"
                  "{clock} system: started, version {version}\n"},
    {"show running-config", "Running configuration of {name}:\n"
                            "  system name {name}\n"
                            "  management address {address}\n"},
}};

// A Reply that only prints, with no question to wait for.
Reply text(std::string t) {
  Reply r;
  r.output = std::move(t);
  return r;
}

// The family appears twice, as stored and in upper case: "abc" gives "abc Software (ABC-WLC)". The
// bracketed release is a field of its own, while d.version also supplies the boot loader and boot
// image lines, so these always agree. The uptime line starts with the prompt text.
std::string version(const Device& d) {
  std::string family_upper = base::to_upper(d.family);
  return "Orvane Vorsk Software [" + d.release + "], " + d.family + " Software (" + family_upper +
         "-WLC), Version " + d.version + ", RELEASE BUILD\n"
         "Technical support: support.orvane.example\n"
         "Copyright (c) 2016-2024 by Orvane Networks.\n\n"
         "Boot loader: " + d.version + "\n\n" +
         d.prompt + " uptime is " + d.uptime + "\n"
         "System restarted by power-on\n"
         "Boot image: flash:/vorsk-wlc-" + d.version + ".bin\n\n"
         "Model Number: " + d.model + "\n"
         "System Serial Number: " + d.serial + "\n";
}

// The count and the rows come from the same list, so they cannot differ; without APs only the
// "Number of APs: 0" header is left. Every AP shows the same fixed uptime.
std::string ap_uptime(const Device& d) {
  std::string out = "Number of APs: " + std::to_string(d.listed_aps.size()) + "\n\n";
  for (const auto& ap : d.listed_aps)
    out += base::pad_right(ap.name, 24) + "  " + base::pad_right(ap.eth_mac, 17) + "  3 days 4 hours\n";
  return out;
}

}  // namespace

// Takes no ControllerState, unlike gen1_command, since no command here carries anything over to
// the next line. An unknown command gives nullopt.
std::optional<Reply> gen2_command(const Device& d, std::string_view line) {
  const std::string cmd = normal_command(line);
  if (cmd == "show version") return text(version(d));
  if (cmd == "show ap summary") return text(gen2_ap_summary(d));
  if (cmd == "show ap uptime") return text(ap_uptime(d));
  if (cmd == "clear logging") {
    // Only the question is set: there is no output and no on_answers, so the answer is not
    // examined here and the logging buffer shown by "show logg" stays the same.
    Reply r;
    r.questions.push_back("Clear logging buffer [confirm]");
    return r;
  }
  // The match is exact, so an abbreviated command is found only if the table lists that very
  // spelling, as it does for "show logg".
  for (const auto& c : canned)
    if (c.command == cmd) return text(fill_in(c.text, d));
  return std::nullopt;
}

}  // namespace devsim
