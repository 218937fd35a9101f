// The error the lab raises when it cannot do what it was asked (listen on an address,
// keep a host key, find a device). It names the device and what failed, so a test or
// the lab program can report it on one line.
#pragma once

#include <stdexcept>
#include <string>

namespace devsim {

class LabError : public std::runtime_error {
 public:
  LabError(std::string device, const std::string& what)
      : std::runtime_error(device.empty() ? what : "device " + device + ": " + what),
        device_(std::move(device)) {}
  // Empty when the failure concerns no single device.
  const std::string& device() const noexcept { return device_; }

 private:
  std::string device_;
};

}  // namespace devsim
