// Reading the fleet file: one device per entry of "devices", with fleet-wide
// "defaults", every value checked, and every error naming the JSON path of the value
// at fault. After the devices are read, each controller gets the rows of its AP
// listing from the APs that name it.
#include "tools/devsim/fleet.hpp"

#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/text.hpp"
#include "tools/devsim/ap_data.hpp"
#include "tools/devsim/device_kind.hpp"
#include "tools/devsim/device_time.hpp"
#include "tools/devsim/json_object.hpp"
#include "tools/devsim/lab_error.hpp"

namespace devsim {
namespace {

using nlohmann::json;

// Turns a JSON fleet document into a Fleet, device by device, with the cross-checks afterwards.
// load_fleet reads the text and parse_fleet does the rest: it vets the top level and the defaults,
// lets read_device build each device, then runs check_unique and link_aps over the complete list.
// read_device settles the kind first, because the kind decides which keys, defaults and helper
// functions apply. The path of the value being read is passed down through the helpers, so that
// the first failure, which ends the load, can say where it is.
[[noreturn]] void fail(const std::string& path, const std::string& what) { json_fail(path, what); }

std::string index_path(const std::string& path, std::size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

using Obj = JsonObject;

// --- checks of single values ---

std::array<int, 4> loopback_octets(const std::string& text, const std::string& path) {
  auto parts = base::split(text, ".");
  std::array<int, 4> octets{};
  bool ok = parts.size() == 4;
  // ok is tested before each step, so parts[i] is not touched unless there are exactly four parts.
  for (std::size_t i = 0; ok && i < 4; ++i) {
    const std::string& p = parts[i];
    // At most three digits reach std::stoi, so it can neither throw nor overflow. Signs, blanks
    // and empty parts are refused here; a value such as 999 gets through and fails the 255 check
    // below.
    ok = !p.empty() && p.size() <= 3 && p.find_first_not_of("0123456789") == std::string::npos;
    if (ok) octets[i] = std::stoi(p);
    ok = ok && octets[i] <= 255;
  }
  if (!ok || octets[0] != 127)
    fail(path, "'" + text + "' is not a loopback address 127.x.y.z; the lab only listens on loopback");
  return octets;
}

// Writes the low byte as two digits, keeping the leading zero: 10 gives "0a".
std::string hex2(int n) {
  static constexpr char digits[] = "0123456789abcdef";
  return {digits[(n >> 4) & 15], digits[n & 15]};
}

// Locally administered MACs built from the address, so every AP's are unique.
std::string mac_for(const std::array<int, 4>& a, int second) {
  return "02:4f:" + hex2(second) + ":" + hex2(a[1]) + ":" + hex2(a[2]) + ":" + hex2(a[3]);
}

// Derives a serial from the name alone, so a device keeps it from run to run and wherever it
// stands in the file. The name goes through a 32-bit FNV-1a hash, which wraps in unsigned
// arithmetic, and the result is written as eight hex digits, highest first. With the prefix "OVC"
// that makes 11 characters.
std::string serial_for(const std::string& name, std::string_view prefix) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  std::string out(prefix);
  for (int shift = 28; shift >= 0; shift -= 4) out += "0123456789ABCDEF"[(h >> shift) & 15];
  return out;
}

std::string location_of(Obj& o, std::string_view key) {
  auto loc = o.text(key);
  // Only a missing key gets the stand-by text. A text of nothing but blanks splits into no words
  // and is refused below.
  if (!loc) return "Lab";
  auto words = base::split_words(*loc);
  if (words.empty() || words.size() > 2)
    fail(o.path(key), "a location is one or two words (the AP listings cannot show more)");
  return base::join(words, " ");
}

// A missing key gives an empty list, just as an empty array does. An element of the wrong type is
// reported with its own index, as in "devices[0].crash_files[2]".
std::vector<std::string> strings(Obj& o, std::string_view key) {
  const json* v = o.get(key);
  if (!v) return {};
  if (!v->is_array()) fail(o.path(key), "expected an array of strings");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < v->size(); ++i) {
    if (!(*v)[i].is_string()) fail(index_path(o.path(key), i), "expected a string");
    out.push_back((*v)[i].get<std::string>());
  }
  return out;
}

// --- parts of a device ---

std::optional<std::uint16_t> port(Obj& o, std::string_view key, std::uint16_t fallback) {
  const json* v = o.get(key);
  if (!v) return fallback;
  // An empty result means the service is switched off, which is different from a missing key,
  // where the fallback applies. true has no meaning here: it passes this line and is refused by
  // the number check.
  if (v->is_boolean() && !v->get<bool>()) return std::nullopt;
  if (!v->is_number_integer()) fail(o.path(key), "expected a port number, or false for no service");
  // The range is checked before the cast, so the value cannot be cut to 16 bits unnoticed. 0 is
  // allowed and has a meaning of its own, see check_unique.
  return static_cast<std::uint16_t>(*o.integer(key, 0, 65535));
}

// true selects every command, while false and a missing key both give the empty set. Listed
// commands are stored with single blanks between words, the form in which CommandSet compares
// lines; without that, an entry written with two blanks would never match.
CommandSet command_set(Obj& o, std::string_view key) {
  CommandSet set;
  const json* v = o.get(key);
  if (!v) return set;
  if (v->is_boolean()) {
    set.all = v->get<bool>();
    return set;
  }
  if (!v->is_array()) fail(o.path(key), "expected true, false or a list of commands");
  for (auto& c : strings(o, key)) set.commands.push_back(base::join(base::split_words(c), " "));
  return set;
}

// Without a "faults" object the device keeps the defaults of Faults, in which nothing is wrong
// with it. Each value read here is likewise given a fallback that leaves its fault off.
void read_faults(Device& d, Obj& device_obj) {
  const json* fj = device_obj.get("faults");
  if (!fj) return;
  Obj o(*fj, device_obj.path("faults"));
  Faults& f = d.faults;
  // These two are fields of the device itself; the other faults go into d.faults.
  d.refuse_connections = o.flag("refuse_connections").value_or(false);
  d.reject_password = o.flag("reject_password").value_or(false);
  f.wrong_enable = o.flag("wrong_enable").value_or(false);
  if (auto s = o.text("silent")) {
    if (*s == "from_start") f.silence = Silence::FromStart;
    else if (*s == "after_login") f.silence = Silence::AfterLogin;
    else fail(o.path("silent"), "expected \"from_start\" or \"after_login\"");
  }
  if (auto s = o.text("stall")) {
    if (*s == "ssh_banner") f.stall = Stall::SshBanner;
    else if (*s == "ssh_key_exchange") f.stall = Stall::SshKeyExchange;
    else if (*s == "telnet_option_flood") f.stall = Stall::TelnetOptionFlood;
    else fail(o.path("stall"), "expected \"ssh_banner\", \"ssh_key_exchange\" or \"telnet_option_flood\"");
  }
  // 0 is a valid count here and means that no command is answered, whereas close_in_command counts
  // from 1 and has no command 0.
  f.silent_after_commands = o.integer("silent_after_commands", 0, 1'000'000'000);
  f.close_in_command = o.integer("close_in_command", 1, 1'000'000'000);
  f.close_in_output = command_set(o, "close_in_output");
  f.silent_from = command_set(o, "silent_from");
  // The presence of the object turns chunking on: an empty one already gives 16 bytes every 50 ms.
  // Since chunk_bytes must be at least 1, its value 0, meaning one write, is left for devices
  // without this key.
  if (const json* s = o.get("slow_output")) {
    Obj so(*s, o.path("slow_output"));
    f.chunk_bytes = static_cast<std::size_t>(so.integer("chunk_bytes", 1, 1 << 20).value_or(16));
    f.chunk_delay = std::chrono::milliseconds(so.integer("delay_ms", 0, 60'000).value_or(50));
    so.finish();
  }
  f.latency = std::chrono::milliseconds(o.integer("latency_ms", 0, 600'000).value_or(0));
  if (const json* s = o.get("split_prompt")) {
    // A boolean switches the split of the command prompt alone and keeps the pause set in Faults.
    // The object form always turns it on, and is the only way to change the pause or to include
    // the login and enable prompts.
    if (s->is_boolean()) {
      f.split_prompt = s->get<bool>();
    } else {
      Obj so(*s, o.path("split_prompt"));
      f.split_prompt = true;
      f.split_pause = std::chrono::milliseconds(so.integer("pause_ms", 0, 60'000).value_or(100));
      f.split_dialogue_prompts = so.flag("dialogues").value_or(false);
      so.finish();
    }
  }
  f.invalid_utf8 = command_set(o, "invalid_utf8");
  f.split_utf8 = command_set(o, "split_utf8");
  if (const json* s = o.get("large_output")) {
    Obj so(*s, o.path("large_output"));
    // An empty object makes "show tech" the large command, with 10 << 20 = 10,485,760 bytes. The
    // limit of 1 << 30 holds it to one GiB.
    f.large_output_command = base::join(base::split_words(so.text("command").value_or("show tech")), " ");
    f.large_output_bytes = static_cast<std::size_t>(so.integer("bytes", 1, 1LL << 30).value_or(10 << 20));
    f.large_output_blank = so.flag("blank").value_or(false);
    so.finish();
  }
  f.hang_up_in_dialogue = command_set(o, "hang_up_in_dialogue");
  if (auto c = o.text("endless_output")) f.endless_output_command = base::join(base::split_words(*c), " ");
  if (const json* s = o.get("upload_failure")) {
    // false leaves the optional unset, so uploads succeed; true sets it without a text of its own,
    // and a string sets it with that text.
    if (s->is_boolean()) {
      if (s->get<bool>()) f.upload_failure = "";
    } else if (s->is_string()) {
      f.upload_failure = s->get<std::string>();
    } else {
      fail(o.path("upload_failure"), "expected true, false or the failure text");
    }
  }
  o.finish();
}

Reply reply_of(const json& v, const std::string& path) {
  Reply r;
  // A plain string is the short form for a reply that has output and nothing else: no questions,
  // no change of prompt, no closing.
  if (v.is_string()) {
    r.output = v.get<std::string>();
    return r;
  }
  Obj o(v, path);
  r.output = o.text("output").value_or("");
  r.questions = strings(o, "questions");
  r.after_answers = o.text("after").value_or("");
  r.prompt_suffix = o.text("prompt_suffix");
  r.close = o.flag("close").value_or(false);
  o.finish();
  return r;
}

void read_replies(Device& d, Obj& o) {
  const json* v = o.get("replies");
  if (!v) return;
  if (!v->is_object()) fail(o.path("replies"), "expected an object of command: reply");
  for (const auto& [command, reply] : v->items()) {
    // Keys are stored with single blanks between words. Two keys that differ only in blanks
    // therefore become one, and the one read later replaces the other. Errors still show the
    // command as the file spells it.
    std::string key = base::join(base::split_words(command), " ");
    std::string path = o.path("replies") + "." + command;
    if (key.empty()) fail(path, "the command is empty");
    d.replies[key] = reply_of(reply, path);
  }
}

// Reads a listing row that has no device of its own in the fleet. The address is required and
// checked like a device's, because both default MACs are built from its octets.
ListedAp listed_row(const json& v, const std::string& path) {
  Obj o(v, path);
  ListedAp row;
  row.name = o.word("name").value_or("");
  if (row.name.empty()) fail(o.path("name"), "required");
  row.model = o.word("model").value_or("OVN-V2410E-A");
  auto address = o.word("address");
  if (!address) fail(o.path("address"), "required");
  auto octets = loopback_octets(*address, o.path("address"));
  row.address = *address;
  row.eth_mac = o.word("eth_mac").value_or(mac_for(octets, 0x56));
  row.radio_mac = o.word("radio_mac").value_or(mac_for(octets, 0x57));
  row.location = location_of(o, "location");
  row.slots = static_cast<int>(o.integer("slots", 0, 99).value_or(2));
  o.finish();
  return row;
}

// The rules of where each device key may appear: the kinds that use it, and
// whether the fleet's "defaults" may give it.
constexpr unsigned gen1_bit = 1u << int(DeviceKind::Gen1Controller);
// Each kind is one bit at the position of its enumerator's value, so a rule can name a set of
// kinds with |. This needs enumerator values below the width of unsigned.
constexpr unsigned gen2_bit = 1u << int(DeviceKind::Gen2Controller);
constexpr unsigned controllers = gen1_bit | gen2_bit;
// A new kind has to join this set or the controllers. Left out of both, it would have no key at
// all, and check_keys would refuse even its "name".
constexpr unsigned aps = (1u << int(DeviceKind::VorskAp)) | (1u << int(DeviceKind::TilloAp)) |
                         (1u << int(DeviceKind::TilloQcaAp)) | (1u << int(DeviceKind::TilloBcmAp));
constexpr unsigned any = controllers | aps;

// kinds holds the bits of the kinds that accept the key; defaultable says whether "defaults" may
// hold it.
struct KeyRule {
  std::string_view key;
  unsigned kinds;
  bool defaultable;
};

// check_keys and parse_fleet refuse what has no row here, so a new device key needs a row as well
// as the code that reads it. Keys that identify or describe a single device, such as "name" and
// "address", are not defaultable.
constexpr KeyRule key_rules[] = {
    {"name", any, false},           {"kind", any, false},
    {"address", any, false},        {"telnet", any, true},
    {"ssh", any, true},             {"user", any, true},
    {"password", any, true},        {"enable_password", any, true},
    {"telnet_negotiate", any, true}, {"prompt", any, false},
    {"model", any, false},          {"serial", any, false},
    {"version", controllers, false}, {"uptime", any, false},
    {"family", gen2_bit, false},    {"release", gen2_bit, false},
    {"certificate", gen1_bit, false}, {"start_enabled", gen2_bit | aps, true},
    {"page_lines", any, true},      {"max_login_failures", any, true},
    {"country", controllers, true}, {"controller", aps, false},
    {"eth_mac", aps, false},        {"radio_mac", aps, false},
    {"location", aps, false},       {"slots", aps, false},
    {"crash_files", gen1_bit, false}, {"extra_aps", controllers, false},
    {"replies", any, false},        {"default_reply", any, true},
    {"faults", any, true},          {"ap", aps, false},
};

// Null means the key is unknown. parse_fleet and check_keys turn that into an error that carries
// the path.
const KeyRule* rule_of(std::string_view key) {
  for (const auto& r : key_rules)
    if (r.key == key) return &r;
  return nullptr;
}

// The defaults that apply to a device of this kind.
json defaults_for(const json& defaults, DeviceKind kind) {
  json out = json::object();
  // Defaults that do not suit the kind are dropped in silence, so one "defaults" object can serve
  // a mixed fleet: "country" reaches the controllers and passes the APs by. The result of rule_of
  // is used without a null test because parse_fleet has already refused unknown keys.
  for (const auto& [key, value] : defaults.items())
    if (rule_of(key)->kinds & (1u << int(kind))) out[key] = value;
  return out;
}

// Stricter than defaults_for: a key written in the device's own entry must suit its kind, so
// "country" on a vorsk device is an error. Unknown keys and misplaced ones get different messages.
void check_keys(const json& j, const std::string& path, DeviceKind kind) {
  for (const auto& [key, value] : j.items()) {
    const KeyRule* r = rule_of(key);
    if (!r) fail(path + "." + key, "unknown key");
    if (!(r->kinds & (1u << int(kind))))
      fail(path + "." + key, "not used by a " + std::string(kind_word(kind)) + " device");
  }
}

void read_controller(Device& d, Obj& o, const KindTraits& k) {
  d.model = o.word("model").value_or(std::string(k.default_model));
  d.serial = o.word("serial").value_or(serial_for(d.name, "OVC"));
  d.version = o.word("version").value_or(std::string(k.default_version));
  d.uptime = o.text("uptime").value_or(std::string(k.default_uptime));
  if (d.uptime.find(". ") != std::string::npos || d.uptime.find("uptime is") != std::string::npos)
    fail(o.path("uptime"), "must hold neither \". \" nor \"uptime is\"");
  d.country = o.text("country").value_or("NL");
  // The casts are needed because std::isalnum is undefined for negative values, which plain char
  // can give for bytes above 127.
  if (d.country.size() != 2 || !std::isalnum(static_cast<unsigned char>(d.country[0])) ||
      !std::isalnum(static_cast<unsigned char>(d.country[1])))
    fail(o.path("country"), "expected two letters or digits");
  if (d.kind == DeviceKind::Gen2Controller) {
    d.family = o.word("family").value_or("Quarn");
    d.release = o.word("release").value_or("Sarnow");
  }
  if (d.kind == DeviceKind::Gen1Controller) {
    // Built from the model and serial settled above, so it must come after them. These values are
    // complete in themselves, and "certificate" may replace any one of them.
    d.certificate.subject = "C=NL, O=Orvane Networks, CN=" + d.model + "-" + d.serial;
    d.certificate.not_before = {2019, 3, 14, 9, 26, 53};
    d.certificate.not_after = {2039, 3, 14, 9, 26, 53};
    if (const json* c = o.get("certificate")) {
      Obj co(*c, o.path("certificate"));
      d.certificate.subject = co.text("subject").value_or(d.certificate.subject);
      // Each key is paired with a pointer to the field it sets. A date that is not given leaves
      // its default in place.
      for (auto [key, field] : {std::pair{"not_before", &d.certificate.not_before},
                                std::pair{"not_after", &d.certificate.not_after}}) {
        if (auto t = co.text(key)) {
          auto date = parse_fleet_date(*t);
          if (!date) fail(co.path(key), "expected a date as \"YYYY-MM-DD HH:MM:SS\"");
          *field = *date;
        }
      }
      co.finish();
    }
    d.crash_files = strings(o, "crash_files");
    for (std::size_t i = 0; i < d.crash_files.size(); ++i)
      if (d.crash_files[i].empty() || has_space(d.crash_files[i]))
        fail(index_path(o.path("crash_files"), i), "must be a non-empty word without white space");
  }
  // These rows go in first, but link_aps later puts the APs of the fleet ahead of them.
  if (const json* extra = o.get("extra_aps")) {
    if (!extra->is_array()) fail(o.path("extra_aps"), "expected an array of AP rows");
    for (std::size_t i = 0; i < extra->size(); ++i)
      d.listed_aps.push_back(listed_row((*extra)[i], index_path(o.path("extra_aps"), i)));
  }
}

void read_ap(Device& d, Obj& o, const std::array<int, 4>& octets) {
  // "model", "serial" and "uptime" may stand beside "ap" as well as in it.
  json ap = json::object();
  // Works on a copy, because the keys that stand beside "ap" are added to it before parsing.
  if (const json* a = o.get("ap")) {
    if (!a->is_object()) fail(o.path("ap"), "expected an object");
    ap = *a;
  }
  for (const char* key : {"model", "serial", "uptime"}) {
    if (const json* v = o.get(key)) {
      // Neither place takes precedence, so a value given twice is refused even when both are the
      // same.
      if (ap.contains(key)) fail(o.path(key), "given both here and in \"ap\"");
      ap[key] = *v;
    }
  }
  // parse_ap_data takes the kind and the name, so read_device must have set both by now.
  d.ap = std::make_unique<ApData>(parse_ap_data(ap, o.path("ap"), d.kind, d.name));
  // Copied out so that these fields are filled for APs as they are for controllers.
  d.model = d.ap->model;
  d.serial = d.ap->serial;
  d.version = d.ap->vorsk_version;
  d.uptime = d.ap->uptime;

  // Only stored here: the controller may stand later in the file, so link_aps looks it up once all
  // devices are read. Left empty, the AP appears in no controller's listing through it.
  d.controller = o.word("controller").value_or("");
  d.eth_mac = o.word("eth_mac").value_or(mac_for(octets, 0x56));
  d.radio_mac = o.word("radio_mac").value_or(mac_for(octets, 0x57));
  d.location = location_of(o, "location");
  d.slots = static_cast<int>(o.integer("slots", 0, 99).value_or(2));
}

// Reads one entry in a fixed order: kind, then name and address, then the rest. Later steps build
// on earlier ones, as the serial and certificate come from the name and the MACs from the address.
std::unique_ptr<Device> read_device(const json& j, const std::string& path, const json& defaults) {
  if (!j.is_object()) fail(path, "expected an object");
  auto d = std::make_unique<Device>();

  // Looked up in the raw JSON, since the JsonObject below needs the defaults that suit the kind
  // and these cannot be chosen before the kind is known.
  auto kind_it = j.find("kind");
  if (kind_it == j.end()) fail(path + ".kind", "required");
  if (!kind_it->is_string()) fail(path + ".kind", "expected a string");
  auto kind = kind_from_word(kind_it->get<std::string>());
  if (!kind)
    fail(path + ".kind", "unknown kind '" + kind_it->get<std::string>() +
                             "' (gen1, gen2, vorsk, tillo, tillo_qca or tillo_bcm)");
  d->kind = *kind;
  check_keys(j, path, d->kind);
  // A named local, because o is given its address and must not outlive it.
  const json applicable = defaults_for(defaults, d->kind);
  Obj o(j, path, &applicable, "defaults");
  o.get("kind");
  const KindTraits& k = traits(d->kind);

  d->name = o.text("name").value_or("");
  // The character check below leaves out '/' and the leading '.', so a name such as ".." or "a/b"
  // cannot lead out of a folder.
  if (d->name.empty()) fail(o.path("name"), "required");
  // The name also names the device's transcript file.
  if (d->name.size() > 64 || d->name.front() == '.' ||
      d->name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") !=
          std::string::npos)
    fail(o.path("name"), "'" + d->name + "': use up to 64 letters, digits, '.', '_' or '-', not starting with '.'");

  auto address = o.word("address");
  if (!address) fail(o.path("address"), "required");
  const auto octets = loopback_octets(*address, o.path("address"));
  d->address = *address;
  d->telnet_port = port(o, "telnet", 23);
  d->ssh_port = port(o, "ssh", 22);

  d->user = o.text("user").value_or("admin");
  d->password = o.text("password").value_or("lab-pass");
  // Falls back on the login password just read, not on a fixed text, so a device given only
  // "password" uses it at both levels.
  d->enable_password = o.text("enable_password").value_or(d->password);
  d->telnet_negotiate = o.flag("telnet_negotiate").value_or(true);

  // For an AP this is also the name shown in its controller's listing, see link_aps.
  d->prompt = o.word("prompt").value_or(d->name);
  d->start_enabled = o.flag("start_enabled").value_or(false);
  // The default comes from the kind's traits: 20 lines for gen1, 24 for the others.
  d->page_lines = static_cast<int>(o.integer("page_lines", 0, 100'000).value_or(k.page_lines));
  d->max_login_failures = static_cast<int>(o.integer("max_login_failures", 0, 1000).value_or(3));

  if (is_controller(d->kind)) read_controller(*d, o, k);
  else read_ap(*d, o, octets);

  read_replies(*d, o);
  d->default_reply = o.text("default_reply").value_or(std::string(k.unknown_reply));
  read_faults(*d, o);
  return d;
}

// Fills every controller's listing with the APs that name it, in fleet order, ahead
// of its extra rows.
void link_aps(Fleet& fleet, const std::vector<std::string>& paths) {
  // The plain pointers stay valid because the devices are held by unique_ptr and the list does not
  // change here. Names must already be unique, or a later controller would take the place of an
  // earlier one.
  std::map<std::string, Device*> controllers;
  for (auto& d : fleet.devices)
    if (is_controller(d->kind)) controllers[d->name] = d.get();
  std::map<std::string, std::vector<ListedAp>> rows;
  for (std::size_t i = 0; i < fleet.devices.size(); ++i) {
    const Device& ap = *fleet.devices[i];
    if (!is_ap(ap.kind) || ap.controller.empty()) continue;
    // The message tells a name that belongs to an AP from one that nobody has.
    if (!controllers.contains(ap.controller)) {
      std::string what = fleet.find(ap.controller) ? "'" + ap.controller + "' is not a controller"
                                                   : "no controller named '" + ap.controller + "'";
      fail(paths[i] + ".controller", what);
    }
    rows[ap.controller].push_back(
        {ap.prompt, ap.model, ap.eth_mac, ap.radio_mac, ap.address, ap.location, ap.slots, 0});
  }
  // With APs A and B naming a controller that has the extra row X, the listing becomes A, B, X.
  // The lookup always finds a device, since each name in rows passed the check above. A controller
  // that no AP names is not visited and keeps its extra rows.
  for (auto& [name, list] : rows) {
    Device* c = controllers[name];
    list.insert(list.end(), c->listed_aps.begin(), c->listed_aps.end());
    c->listed_aps = std::move(list);
  }
}

void check_unique(const Fleet& fleet, const std::vector<std::string>& paths) {
  std::map<std::string, std::size_t> names;
  std::map<std::pair<std::string, int>, std::size_t> endpoints;
  for (std::size_t i = 0; i < fleet.devices.size(); ++i) {
    const Device& d = *fleet.devices[i];
    // emplace leaves an existing entry alone, so it->second is the index of the first device with
    // that name and the error can point to it.
    if (auto [it, fresh] = names.emplace(d.name, i); !fresh)
      fail(paths[i] + ".name", "'" + d.name + "' is already the name of " + paths[it->second]);
    // Devices may share an address as long as their ports differ. Telnet and SSH go into the same
    // map, so one device with both on port 2022 is refused too.
    for (auto [key, p] : {std::pair{"telnet", d.telnet_port}, std::pair{"ssh", d.ssh_port}}) {
      if (!p || *p == 0) continue;  // 0: the lab picks a free port
      if (auto [it, fresh] = endpoints.emplace(std::pair{d.address, int(*p)}, i); !fresh)
        fail(paths[i] + "." + key, d.address + " port " + std::to_string(*p) + " is already used by " +
                                       paths[it->second] + " (" + fleet.devices[it->second]->name + ")");
    }
  }
}

}  // namespace

// Null when no device has the name. The fleet keeps ownership of what is returned.
Device* Fleet::find(const std::string& name) {
  for (auto& d : devices)
    if (d->name == name) return d.get();
  return nullptr;
}

Fleet parse_fleet(const json& document) {
  if (!document.is_object()) fail("(top)", "expected an object with \"devices\"");
  for (const auto& [key, value] : document.items())
    if (key != "devices" && key != "defaults") fail(key, "unknown key (\"devices\" or \"defaults\")");

  json defaults = json::object();
  if (auto it = document.find("defaults"); it != document.end()) {
    if (!it->is_object()) fail("defaults", "expected an object");
    // Only the keys are checked here, once for the whole fleet; defaults_for depends on it. The
    // values are not looked at in this loop.
    for (const auto& [key, value] : it->items()) {
      const KeyRule* r = rule_of(key);
      if (!r) fail("defaults." + key, "unknown key");
      if (!r->defaultable) fail("defaults." + key, "must be given per device");
    }
    defaults = *it;
  }

  auto it = document.find("devices");
  if (it == document.end()) fail("devices", "required");
  if (!it->is_array()) fail("devices", "expected an array");
  Fleet fleet;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < it->size(); ++i) {
    // paths[i] belongs to devices[i]; the two checks below use that to name the entry at fault.
    paths.push_back(index_path("devices", i));
    fleet.devices.push_back(read_device((*it)[i], paths.back(), defaults));
  }
  // Comes before link_aps, which finds controllers by name and so needs the names to be unique.
  check_unique(fleet, paths);
  link_aps(fleet, paths);
  return fleet;
}

Fleet load_fleet(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw LabError("", file.string() + ": cannot read the fleet file");
  // An empty file leaves the text empty, which the parser then reports as not being JSON.
  std::stringstream text;
  text << in.rdbuf();
  json document;
  try {
    document = json::parse(text.str());
  } catch (const json::parse_error& e) {
    // Syntax errors get the file's path here, while errors from parse_fleet pass on with the JSON
    // path they carry.
    throw LabError("", file.string() + ": not a JSON document: " + e.what());
  }
  return parse_fleet(document);
}

}  // namespace devsim
