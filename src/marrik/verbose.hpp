// The device library's module-wide verbose switch: when on, the sessions echo the raw
// text they read from devices to standard output. Off by default.
#pragma once

namespace marrik {

void set_verbose(bool on);
bool verbose();

}  // namespace marrik
