// The two ways start-up ends early: an error that stops the program with a message
// and a failure status, and a deliberate stop (missing settings file, copied default
// files) that has already printed its message and ends with the given status.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvarro {

class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ProgramExit {
 public:
  explicit ProgramExit(int status) : status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace kelvarro
