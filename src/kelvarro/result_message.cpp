// Results as messages; see result_message.hpp.
#include "kelvarro/result_message.hpp"

#include "kelvarro/json_fields.hpp"

namespace kelvarro {
namespace {

using nlohmann::json;
using namespace json_fields;

// Writes an absent time as null and a present one as six numbers, largest unit first, the order
// optional_date_time reads back: 5 April 2031, 06:07:08 becomes [2031,4,5,6,7,8].
json date_time(const std::optional<base::DateTime>& t) {
  if (!t) return nullptr;
  return json::array({t->year, t->month, t->day, t->hour, t->minute, t->second});
}

// Null means that no time is known and gives an empty optional. Anything else must be an array of
// exactly six integers, or the message is refused.
std::optional<base::DateTime> optional_date_time(const json& o, const char* name) {
  const json& v = field(o, name);
  if (v.is_null()) return std::nullopt;
  if (!v.is_array() || v.size() != 6) refuse(std::string("\"") + name + "\" is not a date and time");
  int parts[6];
  for (std::size_t i = 0; i < 6; ++i) {
    if (!v[i].is_number_integer()) refuse(std::string("\"") + name + "\" is not a date and time");
    parts[i] = v[i].get<int>();
  }
  return base::DateTime{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]};
}

// The head shared by the messages that concern one device. The number is the sender's own; on the
// other side apply_message translates it to the receiving sink's number.
json start(const char* kind, DeviceId device) { return {{"result", kind}, {"device", device}}; }

// The call one message stands for.
void apply_message(const json& m, ResultSink& into, std::map<std::uint64_t, DeviceId>& devices);

}  // namespace

// Gives the device a number that later messages refer to, and notes its start on the steady clock
// so that device_ended can work out the duration. The lock covers only the shared number and map;
// the message is built and emitted after it is released.
DeviceId MessageSink::device_started(DeviceStarted d) {
  DeviceId id;
  {
    std::lock_guard lock(mutex_);
    id = next_++;
    started_[id] = std::chrono::steady_clock::now();
  }
  json m = start("device_started", id);
  // The start travels as wall-clock microseconds since the epoch, because a steady clock's reading
  // means nothing in another process. A time given by the caller takes precedence over the current
  // one.
  m["at_us"] = std::chrono::duration_cast<std::chrono::microseconds>(
                   d.at.value_or(std::chrono::system_clock::now()).time_since_epoch())
                   .count();
  m["name"] = d.name;
  m["address"] = d.address;
  m["kind"] = d.kind;
  m["transport"] = d.transport;
  m["controller"] = d.controller;
  emit_(dump(m));
  return id;
}

// A duration given by the caller wins; otherwise it is measured from the start noted in
// device_started. If neither exists, the "seconds" field is left out, and the replay passes an
// empty optional on.
void MessageSink::device_ended(DeviceId device, std::optional<double> seconds) {
  json m = start("device_ended", device);
  {
    std::lock_guard lock(mutex_);
    if (auto it = started_.find(device); it != started_.end()) {
      if (!seconds) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - it->second).count();
      // Removed even when the caller gave the duration, so the map holds only devices that have
      // not ended.
      started_.erase(it);
    }
  }
  if (seconds) m["seconds"] = *seconds;
  emit_(dump(m));
}

void MessageSink::device_kind(DeviceId device, std::string kind) {
  json m = start("device_kind", device);
  m["kind"] = kind;
  emit_(dump(m));
}

void MessageSink::device_failed(DeviceId device, std::string error, std::string key) {
  json m = start("device_failed", device);
  m["error"] = error;
  m["key"] = key;
  emit_(dump(m));
}

void MessageSink::upload(DeviceId device, std::string remote_name) {
  json m = start("upload", device);
  m["remote_name"] = remote_name;
  emit_(dump(m));
}

// The whole text travels along with the path, so the replay can rebuild the PollDocument without
// reading a file.
void MessageSink::document(DeviceId device, const PollDocument& d) {
  json m = start("document", device);
  m["path"] = d.path;
  m["text"] = d.text;
  m["log_prefix"] = d.log_prefix;
  emit_(dump(m));
}

void MessageSink::md5_row(DeviceId device, Md5Row r) {
  json m = start("md5_row", device);
  // These field names are the ones the "md5_row" branch of apply_message reads back, so a renamed
  // or added field has to change in both places.
  m["row"] = {{"ap_name", r.ap_name},
              {"ap_type", r.ap_type},
              {"ap_uptime", optional_value(r.ap_uptime)},
              {"filename", r.filename},
              {"md5_hash", optional_value(r.md5_hash)},
              {"is_good", optional_value(r.is_good)},
              {"is_zero_bytes", optional_value(r.is_zero_bytes)},
              {"md5_error", optional_value(r.md5_error)}};
  emit_(dump(m));
}

void MessageSink::fs_row(DeviceId device, FsckResult r) {
  json m = start("fs_row", device);
  // flash_issue is a plain bool that the reader requires. The other flags are optional, which
  // keeps "not known" apart from false across the message.
  m["row"] = {{"ap_name", r.ap_name},
              {"ap_type", r.ap_type},
              {"ap_uptime", optional_value(r.ap_uptime)},
              {"ap_vorsk_ver", optional_value(r.ap_vorsk_ver)},
              {"flash_issue", r.flash_issue},
              {"fs_zero_size", optional_value(r.fs_zero_size)},
              {"fs_free_bytes", optional_value(r.fs_free_bytes)},
              {"fsck_fail", optional_value(r.fsck_fail)},
              {"fsck_recovered", optional_value(r.fsck_recovered)},
              {"fsck_attempts", optional_value(r.fsck_attempts)},
              {"fsck_busy", optional_value(r.fsck_busy)},
              {"md5_fail", optional_value(r.md5_fail)},
              {"rcv_trigger", optional_value(r.rcv_trigger)}};
  emit_(dump(m));
}

void MessageSink::cert_row(DeviceId device, ApCertResult r) {
  json m = start("cert_row", device);
  // The expiry goes through date_time, so it is either null or six numbers, while the remaining
  // days travel as a separate value and are not recomputed on replay.
  m["row"] = {{"ap_name", r.ap_name},
              {"ap_model", r.ap_model},
              {"ap_cert_type", optional_value(r.ap_cert_type)},
              {"ap_cert_subject", optional_value(r.ap_cert_subject)},
              {"ap_cert_expire", date_time(r.ap_cert_expire)},
              {"ap_cert_days_to_go", optional_value(r.ap_cert_days_to_go)}};
  emit_(dump(m));
}

// Counts belong to the run and carry no "device" field, which is why apply_message handles them
// before it looks for one.
void MessageSink::count(std::string_view key, std::int64_t n) {
  emit_(dump({{"result", "count"}, {"key", key}, {"n", n}}));
}

void MessageSink::error(std::string_view key, std::int64_t n) {
  emit_(dump({{"result", "error"}, {"key", key}, {"n", n}}));
}

// Sends selected fields, not the object: the replay makes a new marrik::Ap from them with a null
// controller, so the two sides share no AP.
void MessageSink::ap_learned(std::shared_ptr<marrik::Ap> ap) {
  // What the side that works on the AP cannot learn itself; never its credentials.
  json a = {{"hostname", ap->hostname},  {"ipaddr", ap->ipaddr},     {"basemac", optional_value(ap->basemac)},
            {"ethmac", optional_value(ap->ethmac)}, {"mode", optional_value(ap->mode)},
            {"port", optional_value(ap->port)},     {"location", optional_value(ap->location)},
            {"pn", optional_value(ap->pn)}};
  emit_(dump({{"result", "ap_learned"}, {"ap", a}}));
}

// Parses the text and passes the object to the overload below. The catch turns a parse failure
// into the same ResultMessageError that a bad field gives.
void ResultReplay::apply(const std::string& text) {
  try {
    apply(parse_object(text));
  } catch (const MessageFieldError& e) {
    throw ResultMessageError(std::string("not a result message: ") + e.what());
  }
}

// Takes a message that is already parsed, such as an element of the list that decode_job_result
// hands out. The fields are read before the sink is called, so a refused message does not reach
// the sink.
void ResultReplay::apply(const json& message) {
  try {
    if (!message.is_object()) refuse("not an object");
    apply_message(message, into_, devices_);
  } catch (const MessageFieldError& e) {
    throw ResultMessageError(std::string("not a result message: ") + e.what());
  }
}

// Builds the head as a JSON object, then reopens it as text to append the list: {"ap":true} would
// become {"ap":true,"messages":[...]}. The messages are not checked here, so each must be complete
// JSON, or the whole result cannot be parsed.
std::string encode_job_result(const JobResult& r) {
  // The messages are JSON objects already: they go in as they are, not as texts.
  json keys = json::array();
  for (const JobResult::HostKey& k : r.host_keys) keys.push_back({k.name, k.type, k.base64});
  std::string out = dump({{"run_id", r.run_id}, {"job_id", r.job_id}, {"site", r.site}, {"device", r.device},
                          {"ap", r.ap}, {"host_keys", keys}});
  out.pop_back();  // the closing brace
  out += ",\"messages\":[";
  for (std::size_t i = 0; i < r.messages.size(); ++i) {
    // The comma goes before each message but the first; with no messages the list is simply [].
    if (i) out += ',';
    out += r.messages[i];
  }
  return out + "]}";
}

// Hands the messages out through the parameter as parsed JSON, ready for ResultReplay, and leaves
// the messages member of the returned result empty. The parameter is assigned only after the other
// fields have passed their checks, so a refused text leaves it unchanged.
JobResult decode_job_result(const std::string& text, json& messages) {
  try {
    json o = parse_object(text);
    JobResult r{.run_id = string_of(o, "run_id"),
                .job_id = string_of(o, "job_id"),
                .site = string_of(o, "site"),
                .device = string_of(o, "device"),
                .ap = bool_of(o, "ap"),
                .messages = {},
                .host_keys = {}};
    const json& keys = field(o, "host_keys");
    if (!keys.is_array()) refuse("\"host_keys\" is not a list");
    for (const json& k : keys) {
      // An entry is a list of exactly three strings in the order encode_job_result writes them:
      // name, type, base64.
      if (!k.is_array() || k.size() != 3 || !k[0].is_string() || !k[1].is_string() || !k[2].is_string())
        refuse("\"host_keys\" holds a bad entry");
      r.host_keys.push_back({k[0].get<std::string>(), k[1].get<std::string>(), k[2].get<std::string>()});
    }
    // On a non-const object, operator[] adds a null for a missing key. The check below then
    // refuses it, so a missing list and one of the wrong type end the same way.
    json& m = o["messages"];
    if (!m.is_array()) refuse("\"messages\" is not a list");
    // Moved rather than copied, since the list can hold the full text of poll documents.
    messages = std::move(m);
    return r;
  } catch (const MessageFieldError& e) {
    throw ResultMessageError(std::string("not a job's result: ") + e.what());
  }
}

std::string encode_listing_notice(const ListingNotice& n) {
  return dump({{"run_id", n.run_id}, {"job_id", n.job_id}, {"site", n.site}, {"ap_jobs", n.ap_jobs}});
}

// Reads the four fields that encode_listing_notice writes. A field that is refused surfaces as
// ResultMessageError, as with the other decoders here.
ListingNotice decode_listing_notice(const std::string& text) {
  try {
    const json o = parse_object(text);
    return {.run_id = string_of(o, "run_id"),
            .job_id = string_of(o, "job_id"),
            .site = string_of(o, "site"),
            .ap_jobs = strings_of(o, "ap_jobs")};
  } catch (const MessageFieldError& e) {
    throw ResultMessageError(std::string("not a listing: ") + e.what());
  }
}

namespace {

// Works in three stages: kinds without a device, then "device_started", which registers the
// sender's number, then kinds that need a registered number. A device's start must therefore be
// applied before its other messages. The map belongs to the caller and carries the numbers from
// one message to the next.
void apply_message(const json& m, ResultSink& into_, std::map<std::uint64_t, DeviceId>& devices_) {
  const std::string kind = string_of(m, "result");

  if (kind == "count" || kind == "error") {
    const std::string key = string_of(m, "key");
    const std::int64_t n = int_of(m, "n");
    if (kind == "count")
      into_.count(key, n);
    else
      into_.error(key, n);
    return;
  }
  if (kind == "ap_learned") {
    const json& a = object_of(m, "ap");
    marrik::ApParams p{.hostname = string_of(a, "hostname"),
                       .ipaddr = string_of(a, "ipaddr"),
                       .basemac = text_of(a, "basemac"),
                       .ethmac = text_of(a, "ethmac"),
                       .mode = text_of(a, "mode"),
                       .controller = nullptr,
                       .port = optional_int_of<int>(a, "port"),
                       .location = text_of(a, "location"),
                       .ap_pn = text_of(a, "pn")};
    std::shared_ptr<marrik::Ap> ap;
    try {
      // An exception from the constructor becomes a refusal that carries its reason, so callers of
      // the replay see it as a ResultMessageError like any other bad message.
      ap = std::make_shared<marrik::Ap>(std::move(p));
    } catch (const std::exception& e) {
      refuse(std::string("the AP cannot be made (") + e.what() + ")");
    }
    into_.ap_learned(std::move(ap));
    return;
  }

  const std::int64_t sender_id = int_of(m, "device");
  // Checked before the conversion to unsigned, which would turn -1 into 18446744073709551615 and
  // let it pass as a device number.
  if (sender_id < 0) refuse("a negative device");
  const auto sender = std::uint64_t(sender_id);
  if (kind == "device_started") {
    // A second start would overwrite the map entry and send the first device's later messages to
    // the second. Entries are not removed when a device ends, so a number cannot be reused with
    // the same map.
    if (devices_.count(sender)) refuse("device " + std::to_string(sender) + " started twice");
    DeviceStarted d{.name = string_of(m, "name"),
                    .address = string_of(m, "address"),
                    .kind = string_of(m, "kind"),
                    .transport = string_of(m, "transport"),
                    .controller = bool_of(m, "controller"),
                    .at = std::nullopt};
    if (m.contains("at_us"))
      d.at = std::chrono::system_clock::time_point(std::chrono::microseconds(int_of(m, "at_us")));
    // Links the sender's number to the one this sink returns. If the sender's device 3 becomes 41
    // here, each later message for 3 is passed on for 41. This lets several senders that count
    // alike feed one sink, provided each has its own map.
    devices_[sender] = into_.device_started(std::move(d));
    return;
  }
  auto it = devices_.find(sender);
  // Refused rather than added, because without a start the sink has given no number to pass the
  // result on under.
  if (it == devices_.end()) refuse("device " + std::to_string(sender) + " was never started");
  const DeviceId id = it->second;
  if (kind == "device_ended") {
    std::optional<double> seconds;
    if (m.contains("seconds")) {
      const json& s = m["seconds"];
      // Accepts whole and fractional numbers, such as 12 and 12.5, as well as zero. The type is
      // tested first, so the conversion runs only on a number.
      if (!s.is_number() || s.get<double>() < 0) refuse("\"seconds\" is not a number of seconds");
      seconds = s.get<double>();
    }
    into_.device_ended(id, seconds);
  } else if (kind == "device_kind") {
    into_.device_kind(id, string_of(m, "kind"));
  } else if (kind == "device_failed") {
    // Read ahead of the call because the order in which arguments are evaluated is unspecified; if
    // both fields are bad, "error" is the one reported.
    std::string error = string_of(m, "error");
    into_.device_failed(id, std::move(error), string_of(m, "key"));
  } else if (kind == "upload") {
    into_.upload(id, string_of(m, "remote_name"));
  } else if (kind == "document") {
    PollDocument d{.path = string_of(m, "path"), .text = string_of(m, "text"),
                   .log_prefix = string_of(m, "log_prefix")};
    into_.document(id, d);
  } else if (kind == "md5_row") {
    const json& r = object_of(m, "row");
    Md5Row row{.ap_name = string_of(r, "ap_name"),
               .ap_type = string_of(r, "ap_type"),
               .ap_uptime = optional_double_of(r, "ap_uptime"),
               .filename = string_of(r, "filename"),
               .md5_hash = text_of(r, "md5_hash"),
               .is_good = optional_bool_of(r, "is_good"),
               .is_zero_bytes = optional_bool_of(r, "is_zero_bytes"),
               .md5_error = text_of(r, "md5_error")};
    into_.md5_row(id, std::move(row));
  } else if (kind == "fs_row") {
    const json& r = object_of(m, "row");
    FsckResult row;
    row.ap_name = string_of(r, "ap_name");
    row.ap_type = string_of(r, "ap_type");
    row.ap_uptime = optional_double_of(r, "ap_uptime");
    row.ap_vorsk_ver = text_of(r, "ap_vorsk_ver");
    row.flash_issue = bool_of(r, "flash_issue");
    row.fs_zero_size = optional_bool_of(r, "fs_zero_size");
    row.fs_free_bytes = optional_int_of<long long>(r, "fs_free_bytes");
    row.fsck_fail = optional_bool_of(r, "fsck_fail");
    row.fsck_recovered = optional_bool_of(r, "fsck_recovered");
    row.fsck_attempts = optional_int_of<long>(r, "fsck_attempts");
    row.fsck_busy = optional_bool_of(r, "fsck_busy");
    row.md5_fail = optional_bool_of(r, "md5_fail");
    row.rcv_trigger = optional_bool_of(r, "rcv_trigger");
    into_.fs_row(id, std::move(row));
  } else if (kind == "cert_row") {
    const json& r = object_of(m, "row");
    ApCertResult row{.ap_name = string_of(r, "ap_name"),
                     .ap_model = string_of(r, "ap_model"),
                     .ap_cert_type = text_of(r, "ap_cert_type"),
                     .ap_cert_subject = text_of(r, "ap_cert_subject"),
                     .ap_cert_expire = optional_date_time(r, "ap_cert_expire"),
                     .ap_cert_days_to_go = optional_int_of<long>(r, "ap_cert_days_to_go")};
    into_.cert_row(id, std::move(row));
  } else {
    // An unknown kind is an error and is not skipped. It gets this far only with a known device;
    // otherwise one of the device checks above refuses it first.
    refuse("unknown kind \"" + kind + "\"");
  }
}

}  // namespace

}  // namespace kelvarro
