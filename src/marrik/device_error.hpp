// DeviceError: the one error type for a failure while talking to a device. It carries
// the device (the record's name, or the peer address when the transport raised it
// before any session knew the name), the transport ("telnet", "ssh") and, as what(),
// the failure text exactly as the logs and the summary print it. Transport failures,
// channel time limits and session dialogue failures are all of this type; the kinds
// that callers tell apart derive from it. Errors are values: any thread may copy one.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace marrik {

class DeviceError : public std::runtime_error {
 public:
  explicit DeviceError(const std::string& what_failed, std::string device = {}, std::string transport = {})
      : std::runtime_error(what_failed), device_(std::move(device)), transport_(std::move(transport)) {}

  const std::string& device() const noexcept { return device_; }
  const std::string& transport() const noexcept { return transport_; }

 private:
  std::string device_;
  std::string transport_;
};

}  // namespace marrik
