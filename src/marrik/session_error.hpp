// The kinds of DeviceError that the sessions raise. Failures of the first-generation
// controller session and of the output parsers shared by all sessions are plain
// DeviceErrors (SessionError is the old name, kept for the parsers); the second-
// generation controller and the AP sessions raise their own kinds, which keep the
// messages of the failures they raise themselves.
#pragma once

#include "marrik/device_error.hpp"

namespace marrik {

using SessionError = DeviceError;

class NexarSessionException : public DeviceError {
 public:
  using DeviceError::DeviceError;
};

class ApSessionException : public DeviceError {
 public:
  using DeviceError::DeviceError;
};

}  // namespace marrik
