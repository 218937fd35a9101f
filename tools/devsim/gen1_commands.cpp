// Commands of the first-generation controller: one CLI level, "label.... value"
// outputs, "(y/n)" and "(y/N)" questions, and the transfer uploads.
#include <array>
#include <cstdio>

#include "base/text.hpp"
#include "tools/devsim/ap_summary.hpp"
#include "tools/devsim/controller_commands.hpp"
#include "tools/devsim/device_time.hpp"
#include "tools/devsim/dotted_line.hpp"

namespace devsim {
namespace {

// One fixed reply. gen1_command compares command for equality with the normalised line and passes
// text through fill_in with the device, so text may hold placeholders such as {clock} or
// {ap_count}. Both members are views of string literals, which lets the table be constexpr and
// leaves nothing to own.
struct Canned {
  std::string_view command;
  std::string_view text;
};

// Short outputs for the commands of the packaged command list, so that a poll of
// the lab reads like one of a controller.
constexpr std::array<Canned, 8> canned{{
    {"show time", "Time............................................ {clock}\n"
                  "Time zone....................................... UTC\n"},
    {"show interface summary",
     "Number of Interfaces............................ 2\n\n"
     "Interface Name    Port  Vlan Id   IP Address       Type\n"
     "management        1     untagged  {address}        Static\n"
     "virtual           N/A   N/A       192.0.2.1        Static\n"},
    {"show port summary", "Port  Type    Admin Mode  Physical Status  Link Status\n"
                          "1     Normal  Enable      10000 Full       Up\n"
                          "2     Normal  Enable      Auto             Down\n"},
    {"show redundancy summary", "Redundancy Mode................................. Disabled\n"
                                "Local State..................................... ACTIVE\n"},
    {"show wlan summary", "Number of WLANs................................. 1\n\n"
                          "WLAN ID  WLAN Profile Name / SSID   Status\n"
                          "1        lab / lab                  Enabled\n"},
    {"show radio summary 2.4ghz", "Radios on 2.4 GHz: {ap_count}, all up\n"},
    {"show radio summary 5ghz", "Radios on 5 GHz: {ap_count}, all up\n"},
    {"show client summary", "Number of Clients............................... 0\n"},
}};

// Wraps plain output as a Reply with no questions and no on_answers, for the commands that answer
// at once.
Reply text(std::string t) {
  Reply r;
  r.output = std::move(t);
  return r;
}

// The system name is d.prompt, the same text that names the controller at its prompt. Maker,
// product, bootloader version, location and AP limit are the same for every device; the rest comes
// from the device's fields.
std::string sysinfo(const Device& d) {
  return dotted_line("Maker Name", "Orvane Networks") +
         dotted_line("Product Name", "Orvane Gallix Controller") +
         dotted_line("Product Version", d.version) +
         dotted_line("Bootloader Version", "2.0.7") +
         dotted_line("Build Type", "RELEASE") + "\n" +
         dotted_line("System Name", d.prompt) +
         dotted_line("System Location", "Lab") +
         dotted_line("IP Address", d.address) +
         dotted_line("Model Number", d.model) +
         dotted_line("Serial Number", d.serial) +
         dotted_line("System Up Time", d.uptime) +
         dotted_line("Number of Supported APs", "1000");
}

// Writes two upper-case digits per byte without separators: "AB1" gives "414231".
std::string hex_of(std::string_view s) {
  std::string out;
  // Room for two digits and the terminating null. The loop variable is unsigned because a negative
  // char would widen to an int that prints as eight digits, of which this buffer would keep only
  // "FFF".
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

// The device certificate takes its subject and both dates from d.certificate, so a changed end
// date shows here. Its serial number is the hex of the characters of d.serial, not of a number.
// The CA block is fixed text.
std::string certificates(const Device& d) {
  const Certificate& c = d.certificate;
  return "Certificate Name: Orvane SHA1 device cert\n\n"
         "    Subject Name :\n"
         "        " + c.subject + "\n"
         "    Issuer Name :\n"
         "        O=Orvane Networks, CN=Orvane Manufacturing CA\n"
         "    Serial Number (Hex):\n"
         "        " + hex_of(d.serial) + "\n"
         "    Validity :\n"
         "        Start : " + cert_date(c.not_before) + "\n"
         "        End   : " + cert_date(c.not_after) + "\n"
         "    Signature Algorithm :\n"
         "        rsa-sha1\n\n"
         "CA cert\n\n"
         "    Subject Name :\n"
         "        O=Orvane Networks, CN=Orvane Root CA\n"
         "    Validity :\n"
         "        Start : Jan 01 00:00:00 2010 GMT\n"
         "        End   : Jan 01 00:00:00 2040 GMT\n";
}

std::string crash_files(const Device& d) {
  if (d.crash_files.empty()) return "No AP crash files found.\n";
  std::string out = "AP crash files:\n\n";
  // Made-up sizes that count up from here: the first file shows 48213 bytes, the second 48214. The
  // same list therefore always gives the same output.
  long size = 48213;
  for (const auto& f : d.crash_files) out += base::pad_right(f, 44) + "  " + std::to_string(size++) + " bytes\n";
  return out;
}

// "show ap <something> <ap name>" about one of the listed APs.
std::optional<Reply> about_ap(const Device& d, const std::vector<std::string>& words) {
  // Exactly four words are needed, and the third is not looked at: whatever stands there, the
  // reply is the same.
  if (words.size() != 4 || words[0] != "show" || words[1] != "ap") return std::nullopt;
  for (const auto& ap : d.listed_aps) {
    if (ap.name != words[3]) continue;
    return text(dotted_line("AP Name", ap.name) + dotted_line("AP Model", ap.model) +
                dotted_line("Ethernet MAC Address", ap.eth_mac) +
                dotted_line("IP Address", ap.address) + dotted_line("Location", ap.location) +
                dotted_line("Join Attempts", "1") + dotted_line("Successful Joins", "1"));
  }
  // A name that is not listed counts as an unhandled command, not as an empty reply.
  return std::nullopt;
}

}  // namespace

// Tries the handlers from the most specific to the loosest and returns nullopt when none knows the
// command, leaving the answer to the caller.
std::optional<Reply> gen1_command(const Device& d, ControllerState& state, std::string_view line) {
  // The transfer dialogue comes first and gets the line as typed, before normal_command changes
  // it. It is the only handler here that uses state.
  if (auto r = state.transfer.command(d, line)) return r;
  const std::string cmd = normal_command(line);
  if (cmd == "show sysinfo") return text(sysinfo(d));
  if (cmd == "show certificate all") return text(certificates(d));
  if (cmd == "show ap summary") return text(gen1_ap_summary(d));
  if (cmd == "show ap crash-file") return text(crash_files(d));
  if (cmd == "save config") {
    Reply r;
    r.questions.push_back("Are you sure you want to save? (y/n) ");
    // Runs once the answers are in, so it captures nothing and does not depend on d still being
    // there. Only a single letter y in either case is a yes: "Y" saves, while "yes", an empty
    // answer or no answer at all does not.
    r.on_answers = [](const std::vector<std::string>& answers) {
      bool yes = !answers.empty() && base::to_lower(base::strip(answers[0])) == "y";
      return std::string(yes ? "Configuration saved.\n" : "Configuration not saved.\n");
    };
    return r;
  }
  for (const auto& c : canned)
    if (c.command == cmd) return text(fill_in(c.text, d));
  // Comes last because it accepts any third word; the fixed commands above must have had their
  // chance first.
  return about_ap(d, base::split_words(cmd));
}

}  // namespace devsim
