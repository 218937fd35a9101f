// The device lab in one process: serves a fleet of simulated devices over real Telnet
// and SSH, each on its own loopback address. Tests start one in-process and read what
// each device received; the lab program wraps one and runs until told to stop.
//
// Threads: the constructor binds every listener and starts one acceptor thread (epoll
// over all listeners); each accepted connection is served on a small-stack worker
// thread, which runs the device's shell. Workers are kept for the next connection
// when it ends (a few dozen at most wait idle; more are started while connections
// overlap), since starting a thread for each and faulting in its stack again cost
// about a quarter of a short SSH session's CPU. The query functions below may be called from
// any thread while the lab runs. stop() (or the destructor) ends every connection and
// joins every thread; the lab owns the devices, which outlive all of them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/devsim/conn.hpp"
#include "tools/devsim/device.hpp"
#include "tools/devsim/fleet.hpp"
#include "tools/devsim/host_keys.hpp"
#include "tools/devsim/small_thread.hpp"
#include "tools/devsim/socket.hpp"
#include "tools/devsim/ssh_login.hpp"
#include "tools/devsim/transcript.hpp"

namespace devsim {

class SshEndpoint;

// Runs one client session of a device; run_shell unless a test supplies its own.
using ShellFunction = std::function<void(Device&, Conn&, Transcript&, long session)>;

struct LabOptions {
  // Host keys (hostkeys/) and transcripts (transcripts/) are kept here; without it
  // keys are made for this run only and transcripts stay in memory.
  std::optional<std::filesystem::path> state_dir;
  ShellFunction shell;  // empty: run_shell
  std::chrono::seconds ssh_wait_limit{10};     // each wait of an SSH handshake
  std::chrono::seconds ssh_login_limit{60};    // from accept to the shell request
  int ssh_password_failures = 3;               // wrong passwords before the device hangs up
  std::chrono::seconds telnet_write_limit{60};  // a client that stops reading is dropped
  // Room for libssh's key exchange and a shell's own frames; a thousand sessions at
  // 512 KiB reserve half a gigabyte of address space, of which little is ever touched.
  std::size_t thread_stack_size = 512 * 1024;
};

class Lab {
 public:
  using Devices = std::vector<std::unique_ptr<Device>>;

  // Binds every device's ports and starts serving; returns once all listen. A port
  // of 0 is replaced in the device by the port actually bound. Throws LabError naming
  // the device, address and port that could not be bound, or a bad device name.
  Lab(Devices devices, LabOptions options = {});
  Lab(Fleet fleet, LabOptions options = {}) : Lab(std::move(fleet.devices), std::move(options)) {}
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  const Devices& devices() const noexcept { return devices_; }
  // Throws LabError for an unknown name.
  Device& device(const std::string& name) const;
  Transcript& transcript() noexcept { return transcript_; }

  // The Telnet command bytes the client sent on the device's latest Telnet connection,
  // exactly as received.
  std::string telnet_negotiation(const std::string& name) const;
  // The pty request of the device's latest SSH connection that made one.
  std::optional<PtyRequest> pty_request(const std::string& name) const;
  // "ssh-ed25519 AAAA..." that the device presents now.
  std::string host_key(const std::string& name) const;
  // Gives the device a new host key, stored in the state folder; its next SSH
  // connection presents it.
  void rotate_host_key(const std::string& name);

  // Connections being served now.
  std::size_t live_connections() const;
  // Waits until no connection is being served; false when `limit` passed first.
  bool wait_idle(std::chrono::milliseconds limit) const;
  // CPU time the lab's own threads have used: the acceptor's, and that of the workers
  // up to the end of the last connection each served. Benchmarks subtract it from the
  // process's.
  std::chrono::nanoseconds cpu_time() const;

  // Closes the listeners and every connection and joins all threads. Idempotent.
  void stop();

 private:
  struct DeviceState;
  struct Listener {
    DeviceState* state;
    bool ssh;
  };
  // An accepted connection waiting for a worker.
  struct Job {
    DeviceState* state;
    bool ssh;
    std::uint64_t id;
    int fd;
    long session;
  };

  void accept_loop();
  void accept_from(const Listener& listener);
  void work(std::uint64_t worker);
  void serve(const Job& job);
  void finish(std::uint64_t id, std::chrono::nanoseconds cpu);
  void reap();
  void wake() const;
  DeviceState& state(const std::string& name) const;

  Devices devices_;
  LabOptions options_;
  ShellFunction shell_;
  Transcript transcript_;
  HostKeys host_keys_;
  std::vector<std::unique_ptr<DeviceState>> states_;
  std::unordered_map<std::string, DeviceState*> by_name_;
  std::vector<Listener> listeners_;  // epoll event data is an index into this
  Socket epoll_, wakeup_;

  // Connection registry. Each live connection's socket is kept here and closed only
  // under the mutex, so stop() can shut down sockets without racing their reuse.
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  std::map<std::uint64_t, Socket> live_;
  // Worker pool: every job has a waiting worker or one started for it.
  std::condition_variable work_;
  std::deque<Job> jobs_;
  std::size_t waiting_ = 0;  // workers blocked for a job
  std::map<std::uint64_t, SmallThread> workers_;
  std::vector<std::uint64_t> finished_;  // workers that ended, for the acceptor to join
  std::uint64_t next_worker_ = 0;
  std::uint64_t next_id_ = 0;
  std::size_t active_ = 0;
  std::chrono::nanoseconds cpu_{0};
  bool acceptor_done_ = false;

  std::atomic<bool> stopping_{false};
  std::mutex stop_mutex_;
  bool stopped_ = false;
  SmallThread acceptor_;
};

}  // namespace devsim
