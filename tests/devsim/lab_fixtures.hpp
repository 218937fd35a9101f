// Small pieces the lab's transport tests share: devices built in code (on ports the
// system picks, so test programs running side by side never collide) and a stand-in
// shell, so the tests check what the transports deliver without depending on any
// device kind's dialogues.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tools/devsim/conn.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/lab.hpp"
#include "tools/devsim/transcript.hpp"

namespace devsim::testing {

inline std::unique_ptr<Device> make_device(const std::string& name, const std::string& address) {
  auto d = std::make_unique<Device>();
  d->name = name;
  d->address = address;
  d->telnet_port = 0;
  d->ssh_port = 0;
  d->user = "admin";
  d->password = "s3cret";
  d->enable_password = "en4ble";
  return d;
}

// The stand-in shell shows "stub> ", records every line (cut at "\n", one trailing
// "\r" dropped, everything else kept as received) and answers "got:<line>". "quit"
// makes the device hang up; "ff" makes it send a 255 byte.
inline void stub_shell(Device& device, Conn& conn, Transcript& transcript, long session) {
  try {
    conn.write("stub> ");
    std::string buffer;
    for (;;) {
      buffer += conn.read(std::chrono::seconds(30));
      for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        transcript.record({device.name, std::string(conn.transport()), session, line});
        if (line == "quit") {
          conn.close();
          return;
        }
        if (line == "ff") conn.write("\xff");
        conn.write("got:" + line + "\r\nstub> ");
      }
    }
  } catch (const ConnClosed&) {
  }
}

inline LabOptions stub_options() {
  LabOptions options;
  options.shell = stub_shell;
  return options;
}

inline Lab::Devices one_device(std::unique_ptr<Device> device) {
  Lab::Devices devices;
  devices.push_back(std::move(device));
  return devices;
}

}  // namespace devsim::testing
