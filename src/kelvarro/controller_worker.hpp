// The work on one controller, start to end: log in, then the stages of its generation
// in their order (controller_stage.hpp), and log out. Everything it produces goes to
// the context's sink; a failure ends the work on that controller only and is logged,
// counted and noted on its record.
// Threading: called by a worker thread, which it keeps until the controller is done.
#pragma once

#include <memory>

#include "kelvarro/controller_stage.hpp"
#include "kelvarro/device_context.hpp"
#include "marrik/controller.hpp"

namespace kelvarro {

// A controller that is not active (generation 0) is left alone.
void work_on_controller(const RunContext& run, const std::shared_ptr<marrik::Controller>& controller,
                        ControllerJob job);

}  // namespace kelvarro
