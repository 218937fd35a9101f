// Results as messages; see result_message.hpp.
#include "kelvarro/result_message.hpp"

#include <nlohmann/json.hpp>

namespace kelvarro {
namespace {

using nlohmann::json;

// Absent values travel as null.
template <typename T>
json optional_value(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

json date_time(const std::optional<base::DateTime>& t) {
  if (!t) return nullptr;
  return json::array({t->year, t->month, t->day, t->hour, t->minute, t->second});
}

std::string text_of(const json& message) {
  // Device text is valid UTF-8 by the time it is a result (the channel decodes it);
  // a name from a settings file may not be, and then costs its bad bytes only.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

json start(const char* kind, DeviceId device) { return {{"result", kind}, {"device", device}}; }

// Reading a message: every field is checked for its type, so a message from a broken or
// foreign sender is refused as a whole before anything is called.
[[noreturn]] void refuse(const std::string& what) { throw ResultMessageError("not a result message: " + what); }

const json& field(const json& o, const char* name) {
  auto it = o.find(name);
  if (it == o.end()) refuse(std::string("no field \"") + name + "\"");
  return *it;
}

std::string string_field(const json& o, const char* name) {
  const json& v = field(o, name);
  if (!v.is_string()) refuse(std::string("\"") + name + "\" is not a text");
  return v.get<std::string>();
}

base::Text text_field(const json& o, const char* name) {
  const json& v = field(o, name);
  if (v.is_null()) return std::nullopt;
  return string_field(o, name);
}

bool bool_field(const json& o, const char* name) {
  const json& v = field(o, name);
  if (!v.is_boolean()) refuse(std::string("\"") + name + "\" is not true or false");
  return v.get<bool>();
}

std::optional<bool> optional_bool(const json& o, const char* name) {
  if (field(o, name).is_null()) return std::nullopt;
  return bool_field(o, name);
}

std::int64_t int_field(const json& o, const char* name) {
  const json& v = field(o, name);
  if (!v.is_number_integer()) refuse(std::string("\"") + name + "\" is not a whole number");
  return v.get<std::int64_t>();
}

template <typename T>
std::optional<T> optional_int(const json& o, const char* name) {
  if (field(o, name).is_null()) return std::nullopt;
  return T(int_field(o, name));
}

std::optional<double> optional_double(const json& o, const char* name) {
  const json& v = field(o, name);
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) refuse(std::string("\"") + name + "\" is not a number");
  return v.get<double>();
}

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

const json& object_field(const json& o, const char* name) {
  const json& v = field(o, name);
  if (!v.is_object()) refuse(std::string("\"") + name + "\" is not an object");
  return v;
}

}  // namespace

DeviceId MessageSink::device_started(DeviceStarted d) {
  DeviceId id;
  {
    std::lock_guard lock(mutex_);
    id = next_++;
  }
  json m = start("device_started", id);
  m["name"] = d.name;
  m["address"] = d.address;
  m["kind"] = d.kind;
  m["transport"] = d.transport;
  m["controller"] = d.controller;
  emit_(text_of(m));
  return id;
}

void MessageSink::device_ended(DeviceId device) { emit_(text_of(start("device_ended", device))); }

void MessageSink::device_kind(DeviceId device, std::string kind) {
  json m = start("device_kind", device);
  m["kind"] = kind;
  emit_(text_of(m));
}

void MessageSink::device_failed(DeviceId device, std::string error, std::string key) {
  json m = start("device_failed", device);
  m["error"] = error;
  m["key"] = key;
  emit_(text_of(m));
}

void MessageSink::upload(DeviceId device, std::string remote_name) {
  json m = start("upload", device);
  m["remote_name"] = remote_name;
  emit_(text_of(m));
}

void MessageSink::document(DeviceId device, const PollDocument& d) {
  json m = start("document", device);
  m["path"] = d.path;
  m["text"] = d.text;
  m["log_prefix"] = d.log_prefix;
  emit_(text_of(m));
}

void MessageSink::md5_row(DeviceId device, Md5Row r) {
  json m = start("md5_row", device);
  m["row"] = {{"ap_name", r.ap_name},
              {"ap_type", r.ap_type},
              {"ap_uptime", optional_value(r.ap_uptime)},
              {"filename", r.filename},
              {"md5_hash", optional_value(r.md5_hash)},
              {"is_good", optional_value(r.is_good)},
              {"is_zero_bytes", optional_value(r.is_zero_bytes)},
              {"md5_error", optional_value(r.md5_error)}};
  emit_(text_of(m));
}

void MessageSink::fs_row(DeviceId device, FsckResult r) {
  json m = start("fs_row", device);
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
  emit_(text_of(m));
}

void MessageSink::cert_row(DeviceId device, ApCertResult r) {
  json m = start("cert_row", device);
  m["row"] = {{"ap_name", r.ap_name},
              {"ap_model", r.ap_model},
              {"ap_cert_type", optional_value(r.ap_cert_type)},
              {"ap_cert_subject", optional_value(r.ap_cert_subject)},
              {"ap_cert_expire", date_time(r.ap_cert_expire)},
              {"ap_cert_days_to_go", optional_value(r.ap_cert_days_to_go)}};
  emit_(text_of(m));
}

void MessageSink::count(std::string_view key, std::int64_t n) {
  emit_(text_of({{"result", "count"}, {"key", key}, {"n", n}}));
}

void MessageSink::error(std::string_view key, std::int64_t n) {
  emit_(text_of({{"result", "error"}, {"key", key}, {"n", n}}));
}

void MessageSink::ap_learned(std::shared_ptr<marrik::Ap> ap) {
  // What the side that works on the AP cannot learn itself; never its credentials.
  json a = {{"hostname", ap->hostname},  {"ipaddr", ap->ipaddr},     {"basemac", optional_value(ap->basemac)},
            {"ethmac", optional_value(ap->ethmac)}, {"mode", optional_value(ap->mode)},
            {"port", optional_value(ap->port)},     {"location", optional_value(ap->location)},
            {"pn", optional_value(ap->pn)}};
  emit_(text_of({{"result", "ap_learned"}, {"ap", a}}));
}

void ResultReplay::apply(const std::string& text) {
  json m;
  try {
    m = json::parse(text);
  } catch (const json::exception& e) {
    refuse(std::string("not JSON (") + e.what() + ")");
  }
  if (!m.is_object()) refuse("not an object");
  const std::string kind = string_field(m, "result");

  if (kind == "count" || kind == "error") {
    const std::string key = string_field(m, "key");
    const std::int64_t n = int_field(m, "n");
    if (kind == "count")
      into_.count(key, n);
    else
      into_.error(key, n);
    return;
  }
  if (kind == "ap_learned") {
    const json& a = object_field(m, "ap");
    marrik::ApParams p{.hostname = string_field(a, "hostname"),
                       .ipaddr = string_field(a, "ipaddr"),
                       .basemac = text_field(a, "basemac"),
                       .ethmac = text_field(a, "ethmac"),
                       .mode = text_field(a, "mode"),
                       .controller = nullptr,
                       .port = optional_int<int>(a, "port"),
                       .location = text_field(a, "location"),
                       .ap_pn = text_field(a, "pn")};
    std::shared_ptr<marrik::Ap> ap;
    try {
      ap = std::make_shared<marrik::Ap>(std::move(p));
    } catch (const std::exception& e) {
      refuse(std::string("the AP cannot be made (") + e.what() + ")");
    }
    into_.ap_learned(std::move(ap));
    return;
  }

  const std::int64_t sender_id = int_field(m, "device");
  if (sender_id < 0) refuse("a negative device");
  const auto sender = std::uint64_t(sender_id);
  if (kind == "device_started") {
    if (devices_.count(sender)) refuse("device " + std::to_string(sender) + " started twice");
    DeviceStarted d{.name = string_field(m, "name"),
                    .address = string_field(m, "address"),
                    .kind = string_field(m, "kind"),
                    .transport = string_field(m, "transport"),
                    .controller = bool_field(m, "controller")};
    devices_[sender] = into_.device_started(std::move(d));
    return;
  }
  auto it = devices_.find(sender);
  if (it == devices_.end()) refuse("device " + std::to_string(sender) + " was never started");
  const DeviceId id = it->second;
  if (kind == "device_ended") {
    into_.device_ended(id);
  } else if (kind == "device_kind") {
    into_.device_kind(id, string_field(m, "kind"));
  } else if (kind == "device_failed") {
    std::string error = string_field(m, "error");
    into_.device_failed(id, std::move(error), string_field(m, "key"));
  } else if (kind == "upload") {
    into_.upload(id, string_field(m, "remote_name"));
  } else if (kind == "document") {
    PollDocument d{.path = string_field(m, "path"), .text = string_field(m, "text"),
                   .log_prefix = string_field(m, "log_prefix")};
    into_.document(id, d);
  } else if (kind == "md5_row") {
    const json& r = object_field(m, "row");
    Md5Row row{.ap_name = string_field(r, "ap_name"),
               .ap_type = string_field(r, "ap_type"),
               .ap_uptime = optional_double(r, "ap_uptime"),
               .filename = string_field(r, "filename"),
               .md5_hash = text_field(r, "md5_hash"),
               .is_good = optional_bool(r, "is_good"),
               .is_zero_bytes = optional_bool(r, "is_zero_bytes"),
               .md5_error = text_field(r, "md5_error")};
    into_.md5_row(id, std::move(row));
  } else if (kind == "fs_row") {
    const json& r = object_field(m, "row");
    FsckResult row;
    row.ap_name = string_field(r, "ap_name");
    row.ap_type = string_field(r, "ap_type");
    row.ap_uptime = optional_double(r, "ap_uptime");
    row.ap_vorsk_ver = text_field(r, "ap_vorsk_ver");
    row.flash_issue = bool_field(r, "flash_issue");
    row.fs_zero_size = optional_bool(r, "fs_zero_size");
    row.fs_free_bytes = optional_int<long long>(r, "fs_free_bytes");
    row.fsck_fail = optional_bool(r, "fsck_fail");
    row.fsck_recovered = optional_bool(r, "fsck_recovered");
    row.fsck_attempts = optional_int<long>(r, "fsck_attempts");
    row.fsck_busy = optional_bool(r, "fsck_busy");
    row.md5_fail = optional_bool(r, "md5_fail");
    row.rcv_trigger = optional_bool(r, "rcv_trigger");
    into_.fs_row(id, std::move(row));
  } else if (kind == "cert_row") {
    const json& r = object_field(m, "row");
    ApCertResult row{.ap_name = string_field(r, "ap_name"),
                     .ap_model = string_field(r, "ap_model"),
                     .ap_cert_type = text_field(r, "ap_cert_type"),
                     .ap_cert_subject = text_field(r, "ap_cert_subject"),
                     .ap_cert_expire = optional_date_time(r, "ap_cert_expire"),
                     .ap_cert_days_to_go = optional_int<long>(r, "ap_cert_days_to_go")};
    into_.cert_row(id, std::move(row));
  } else {
    refuse("unknown kind \"" + kind + "\"");
  }
}

}  // namespace kelvarro
