// What an AP says about itself: version banner, inventory, clock, certificates, log,
// "show tech", and its device shell. The poller reads the banner line by line
// (model, serial, image version, uptime) and the certificate section by section, so
// no other line may carry the words those readers look for ("Product/Model Number",
// "uptime is", "Name", "end" inside a certificate, ...).
#include <array>

#include "base/text.hpp"
#include "tools/devsim/ap_command_table.hpp"
#include "tools/devsim/device_time.hpp"

namespace devsim {
namespace {

// "Label<blanks> : value", the colon in one column.
std::string field(std::string_view label, std::string_view value) {
  // Every label is padded to 37 characters, so "Top Assembly Serial Number" (26) gets 11 blanks
  // before its colon. The value has to become a std::string because a string_view cannot be joined
  // with "+" here.
  return base::pad_right(label, 37) + ": " + std::string(value) + "\n";
}

// Only the exact form "running" gives the running-image line; every other entry of version_lines
// falls through to the LWAPP line. Both print capwap_version, so the form changes the layout and
// not the number.
std::string image_line(const ApData& d, const std::string& form) {
  if (form == "running") return field("AP Running Image", d.capwap_version);
  // Vorsk software writes the lower-case word before the version; Tillo software
  // keeps to its colon layout.
  return d.tillo_software ? field("LWAPP image version", d.capwap_version)
                          : "LWAPP image version " + d.capwap_version + "\n";
}

// Two version numbers appear in this banner: vorsk_version in the first line and capwap_version in
// the image lines.
std::string vorsk_version(const Device& device, const ApData& d) {
  std::string out = "Orvane Vorsk Software, " + d.family + " Software (" + d.family +
                    "-AP-IMG), Version " + d.vorsk_version + ", RELEASE BUILD\n";
  out += "Support: support.orvane.example\n";
  out += "Copyright 2012-2025 Orvane Networks\n\n";
  out += "ROM: Orvane boot loader 4.2\n";
  out += ap_hostname(device) + " uptime is " + d.uptime + "\n";
  out += "System image: flash:/" + d.image_dir + "/" + d.boot_image + "\n";
  out += "Last restart reason: power on\n\n";
  // The image lines follow version_lines in order and number; an empty list leaves the banner
  // without one.
  for (const auto& form : d.version_lines) out += image_line(d, form);
  out += "Hardware: 880 MHz CPU, 512 MB memory, 64 MB flash\n\n";
  // Every device without a radio MAC shows this same fixed address.
  out += field("Base radio MAC", device.radio_mac.empty() ? "00:1a:2b:3c:4d:00" : device.radio_mac);
  // The flag drops the whole line instead of printing an empty value. "show inventory" does not
  // look at it and still gives the model.
  if (!d.missing_model_line) out += field("Product/Model Number", d.model);
  out += field("Top Assembly Serial Number", d.serial);
  out += field("Hardware Board Revision", "B0");
  return out;
}

// Tillo counterpart of vorsk_version: vorsk_version of the data is not used, the image lines come
// after the serial number, and both boot images repeat the running capwap_version.
std::string tillo_version(const Device& device, const ApData& d) {
  std::string out = "Tillo AP Software " + d.capwap_version + "\n";
  out += "Orvane Networks access point, hardware " + d.family + "\n\n";
  out += ap_hostname(device) + " uptime is " + d.uptime + "\n";
  if (!d.missing_model_line) out += field("Product/Model Number", d.model);
  out += field("Top Assembly Serial Number", d.serial);
  for (const auto& form : d.version_lines) out += image_line(d, form);
  out += field("Primary Boot Image", d.capwap_version);
  out += field("Backup Boot Image", d.capwap_version);
  return out;
}

std::optional<Reply> show_version(const ApCall& c) { return ap_output(ap_version_text(c.device, c.data)); }

std::optional<Reply> show_inventory(const ApCall& c) {
  std::string out = "Unit     Model            Serial           Hardware\n";
  // The widths 9, 17 and 17 are those of the header's first three columns ("Model" plus 12 blanks
  // makes 17), so a change to the header text needs the same change here and in the radio rows.
  out += base::pad_right("chassis", 9) + base::pad_right(c.data.model, 17) + base::pad_right(c.data.serial, 17) +
         "B0\n";
  out += "radio0   2.4 GHz radio    -                B0\n";
  out += "radio1   5 GHz radio      -                B0\n";
  return ap_output(out);
}

std::optional<Reply> show_clock(const ApCall&) { return ap_output(clock_text() + " UTC"); }

std::string certificate_text(const ApCertificate& cert) {
  std::string out = cert.header + "\n";
  out += "  Status: Available\n";
  // The serial is the first eight characters of a digest text made from the subject, so the fleet
  // data needs no serial of its own.
  out += "  Serial (hex): " + pseudo_md5(cert.subject).substr(0, 8) + "\n";
  out += "  Usage: General Purpose\n";
  out += "  Issuer:\n";
  // An "SSC" certificate is self-signed and names its own subject as issuer. Any other type names
  // the manufacturing CA, whose own certificate show_certificates appends.
  out += cert.type == "SSC" ? "    cn=" + cert.subject + "\n" : "    cn=Orvane AP Manufacturing CA\n    o=Orvane\n";
  out += "  Subject:\n";
  out += "    Name: " + cert.subject + "\n";
  out += "    cn=" + cert.subject + "\n";
  out += "  Validity Date:\n";
  out += "    start date: " + cert.start_date + "\n";
  out += "    end   date: " + cert.end_date + "\n";
  out += "  Associated Trustpoints: " + base::join(cert.trustpoints, " ") + "\n\n";
  return out;
}

std::optional<Reply> show_certificates(const ApCall& c) {
  // Only Vorsk software has a certificate store on the CLI.
  if (c.data.tillo_software) return std::nullopt;
  // The AP's own certificates come first, in data order, each closed by a blank line. The CA
  // section is fixed text that is printed even when the list is empty, and unlike the others it
  // has no "Name:" line.
  std::string out;
  for (const ApCertificate& cert : c.data.certificates) out += certificate_text(cert);
  out += "CA Certificate\n";
  out += "  Status: Available\n";
  out += "  Usage: Signature\n";
  out += "  Issuer:\n    cn=Orvane Root CA 2099\n";
  out += "  Subject:\n    cn=Orvane AP Manufacturing CA\n";
  out += "  Validity Date:\n";
  out += "    start date: 00:00:00 UTC Jan 01 2015\n";
  out += "    end   date: 00:00:00 UTC Jan 01 2099\n";
  out += "  Associated Trustpoints: Orvane_MIC_TP\n";
  return ap_output(out);
}

std::string logging_text(const Device& device) {
  const std::string host = ap_hostname(device);
  // The count of 5 is typed in and has to match the messages below. Their times are fixed too and
  // do not follow the device clock; only the host name varies.
  std::string out = "Log buffer (16384 bytes), 5 messages:\n";
  out += "2025-03-03 10:11:52 UTC boot: " + host + " started\n";
  out += "2025-03-03 10:12:01 UTC capwap: discovery reply from controller\n";
  out += "2025-03-03 10:12:04 UTC capwap: joined controller\n";
  out += "2025-03-03 10:12:09 UTC radio1: channel 36 selected by DCA\n";
  out += "2025-03-03 10:40:17 UTC radio0: 12 clients associated\n";
  return out;
}

std::optional<Reply> show_logging(const ApCall& c) { return ap_output(logging_text(c.device)); }

// Version, file systems and log come from the same functions as the single commands, so a fault
// such as a missing model line shows here as well.
std::optional<Reply> show_tech(const ApCall& c) {
  std::string out = "------------------ show version ------------------\n";
  out += ap_version_text(c.device, c.data) + "\n";
  out += "------------------ show clock ------------------\n";
  out += clock_text() + " UTC\n\n";
  out += "------------------ show file systems ------------------\n";
  out += ap_file_systems_text(c.data) + "\n";
  out += "------------------ show logging ------------------\n";
  out += logging_text(c.device);
  return ap_output(out);
}

std::optional<Reply> devshell(const ApCall& c) {
  Reply r = ap_output("Device shell; type exit to return to the CLI.");
  // Entering the shell changes only the prompt: for a user "lab" the suffix is ":/lab". The df and
  // free rows of the table carry no condition that the shell was entered.
  r.prompt_suffix = ":/" + c.device.user;
  return r;
}

std::optional<Reply> shell_df(const ApCall& c) {
  std::string out = "Filesystem      1K-blocks      Used Available Use% Mounted on\n";
  for (const ApFileSystem& fs : c.data.file_systems) {
    // Sizes are held as text in bytes, and "-" stands for no size and counts as 0. Other text goes
    // to std::stoll, which throws when it does not start with a number.
    long long size = fs.size == "-" ? 0 : std::stoll(fs.size) / 1024;
    long long free = fs.free == "-" ? 0 : std::stoll(fs.free) / 1024;
    // Multiplying before dividing keeps the whole-number percentage: 1024 blocks with 256 free
    // give 768 * 100 / 1024 = 75. A size of 0 skips the division.
    long long pc = size > 0 ? (size - free) * 100 / size : 0;
    out += base::pad_right(fs.type, 16) + base::pad_left(std::to_string(size), 9) +
           base::pad_left(std::to_string(size - free), 10) + base::pad_left(std::to_string(free), 10) +
           base::pad_left(std::to_string(pc) + "%", 5) + " /" + fs.type + "\n";
  }
  return ap_output(out);
}

std::optional<Reply> shell_free(const ApCall&) {
  // The figures agree with each other (301568 + 222720 = 524288) and with the 512 MB of the Vorsk
  // banner, since 524288 KB is 512 MB.
  return ap_output(
      "              total        used        free\n"
      "Mem:         524288      301568      222720\n"
      "Swap:             0           0           0\n");
}

// "\S*" takes any ending of the word, so "show ver" and "show version" reach one handler. The
// array size is written out, and a row beyond it does not compile.
constexpr std::array<ApCommand, 9> table{{
    {R"(show ver\S*)", show_version},
    {R"(show inv\S*)", show_inventory},
    {R"(show (?:clock|time))", show_clock},
    {R"(show crypto pki cert\S*)", show_certificates},
    {R"(show logg\S*)", show_logging},
    {R"(show tech\S*)", show_tech},
    {R"(devshell)", devshell},
    {R"(df(?: -h)?)", shell_df},
    {R"(free(?: -k)?)", shell_free},
}};

}  // namespace

std::string ap_version_text(const Device& device, const ApData& data) {
  return data.tillo_software ? tillo_version(device, data) : vorsk_version(device, data);
}

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const ApCommand> ap_info_commands() { return table; }

}  // namespace devsim
