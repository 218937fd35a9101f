// The work on one AP, start to end: connect, learn its model and type, then run the
// stages its switches call for, in their fixed order. Everything it produces goes to
// the context's sink; a failure ends the work on that AP only and is logged, counted
// and noted on the AP's record; the session is always closed.
// Threading: called by a worker thread, which it keeps until the AP is done.
#pragma once

#include <memory>
#include <string>

#include "kelvarro/device_context.hpp"
#include "marrik/ap.hpp"

namespace kelvarro {

void work_on_ap(const RunContext& run, const std::shared_ptr<marrik::Ap>& ap);

// The trace of a failure, printed on standard output at debug level.
void print_trace(const Logger& log, const std::string& where, const std::exception& e);

}  // namespace kelvarro
