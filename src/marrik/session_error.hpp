// The error kinds of the CLI sessions. Every failure a session raises itself is of its
// kind; transport failures (TelnetError, SshError) keep their own.
#pragma once

#include <stdexcept>

namespace marrik {

// Failures of the first-generation controller session and the parsers shared by all.
class SessionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NexarSessionException : public SessionError {
 public:
  using SessionError::SessionError;
};

class ApSessionException : public SessionError {
 public:
  using SessionError::SessionError;
};

}  // namespace marrik
