// The in-process device lab; see lab.hpp.
#include "tools/devsim/lab.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tools/devsim/lab_error.hpp"
#include "tools/devsim/shell.hpp"
#include "tools/devsim/ssh_endpoint.hpp"
#include "tools/devsim/stalled_connection.hpp"
#include "tools/devsim/telnet_conn.hpp"

namespace devsim {

namespace {

constexpr std::uint64_t kWakeup = ~std::uint64_t{0};

// Idle workers kept for later connections; a worker that finds this many already
// waiting ends instead. Enough for every client thread of a fleet run; a burst of
// held-open sessions does not keep its threads once it is over.
constexpr std::size_t kIdleWorkers = 64;

// Thousands of listeners plus a socket per session exceed the usual soft limit of
// 1024 descriptors; the hard limit is ours to take.
void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Device names become file names in the state folder.
void check_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw LabError(name, "a device name must be a plain file name (no \"/\", not empty)");
}

std::chrono::nanoseconds cpu_of(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

struct Lab::DeviceState {
  Device* device = nullptr;
  Socket telnet, ssh;  // listeners
  std::unique_ptr<SshEndpoint> endpoint;

  mutable std::mutex mutex;  // guards what follows
  long negotiation_session = 0;
  std::string negotiation;
  std::optional<PtyRequest> pty;
};

Lab::Lab(Devices devices, LabOptions options)
    : devices_(std::move(devices)),
      options_(std::move(options)),
      shell_(options_.shell ? options_.shell : ShellFunction(run_shell)),
      transcript_(options_.state_dir ? std::optional(*options_.state_dir / "transcripts") : std::nullopt),
      host_keys_(options_.state_dir ? std::optional(*options_.state_dir / "hostkeys") : std::nullopt) {
  raise_open_file_limit();

  for (auto& device : devices_) {
    check_name(device->name);
    auto state = std::make_unique<DeviceState>();
    state->device = device.get();
    if (!by_name_.emplace(device->name, state.get()).second)
      throw LabError(device->name, "the name is used by two devices");
    states_.push_back(std::move(state));
  }

  for (auto& state : states_) {
    Device& d = *state->device;
    std::uint16_t bound = 0;
    if (d.telnet_port) {
      state->telnet = listen_tcp(d.name, d.address, *d.telnet_port, bound);
      d.telnet_port = bound;
    }
    if (d.ssh_port) {
      state->ssh = listen_tcp(d.name, d.address, *d.ssh_port, bound);
      d.ssh_port = bound;
      state->endpoint = std::make_unique<SshEndpoint>(d.name, host_keys_.load_or_create(d.name));
    }
  }

  epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  wakeup_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!epoll_ || !wakeup_) throw LabError("", std::string("cannot set up the acceptor: ") + std::strerror(errno));
  auto watch = [&](int fd, std::uint64_t key) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0)
      throw LabError("", std::string("cannot watch a listener: ") + std::strerror(errno));
  };
  watch(wakeup_.get(), kWakeup);
  for (auto& state : states_) {
    for (bool ssh : {false, true}) {
      Socket& listener = ssh ? state->ssh : state->telnet;
      if (!listener) continue;
      watch(listener.get(), listeners_.size());
      listeners_.push_back(Listener{state.get(), ssh});
    }
  }

  acceptor_ = SmallThread(options_.thread_stack_size, [this] { accept_loop(); });
}

Lab::~Lab() { stop(); }

void Lab::wake() const {
  std::uint64_t one = 1;
  // A full counter still wakes the acceptor; nothing to do on failure.
  [[maybe_unused]] auto n = ::write(wakeup_.get(), &one, sizeof one);
}

void Lab::accept_loop() {
  epoll_event events[64];
  while (!stopping_) {
    int n = epoll_wait(epoll_.get(), events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the epoll descriptor is broken; nothing more can be accepted
    }
    for (int i = 0; i < n && !stopping_; ++i) {
      if (events[i].data.u64 == kWakeup) {
        std::uint64_t count;
        [[maybe_unused]] auto r = ::read(wakeup_.get(), &count, sizeof count);
      } else {
        accept_from(listeners_[events[i].data.u64]);
      }
    }
    reap();
  }
  std::lock_guard lock(mutex_);
  cpu_ += cpu_of(CLOCK_THREAD_CPUTIME_ID);
  acceptor_done_ = true;
}

void Lab::accept_from(const Listener& listener) {
  int listen_fd = (listener.ssh ? listener.state->ssh : listener.state->telnet).get();
  // A bounded batch per wake-up keeps one busy device from starving the others.
  for (int batch = 0; batch < 64; ++batch) {
    Socket conn(accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: leave the client in the backlog until sessions end,
        // rather than spin on a listener that stays readable.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return;
    }
    Device& device = *listener.state->device;
    long session = device.sessions.fetch_add(1) + 1;
    if (device.refuse_connections) continue;  // closed at once by `conn` going away

    int on = 1;
    ::setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!listener.ssh) {
      timeval limit{static_cast<time_t>(options_.telnet_write_limit.count()), 0};
      ::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }

    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    int fd = conn.get();
    live_.emplace(id, std::move(conn));
    ++active_;
    jobs_.push_back(Job{listener.state, listener.ssh, id, fd, session});
    if (jobs_.size() <= waiting_) {
      work_.notify_one();
      continue;
    }
    try {
      std::uint64_t worker = next_worker_++;
      workers_.emplace(worker, SmallThread(options_.thread_stack_size, [this, worker] { work(worker); }));
    } catch (const std::exception&) {
      // No thread to be had: the client is dropped, the lab goes on.
      jobs_.pop_back();
      live_.erase(id);
      --active_;
    }
  }
}

// A worker serves jobs until the lab stops, or until enough others wait idle. Each
// connection is charged the worker's CPU time since the previous one ended.
void Lab::work(std::uint64_t worker) {
  std::chrono::nanoseconds charged{0};
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    work_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
    --waiting_;
    // Jobs accepted before stop() still run: their sockets are shut down by then, so
    // they end at once, and finish() must see every one of them.
    if (jobs_.empty()) break;
    Job job = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    serve(job);
    auto cpu = cpu_of(CLOCK_THREAD_CPUTIME_ID);
    finish(job.id, cpu - charged);
    charged = cpu;
    lock.lock();
    if (waiting_ >= kIdleWorkers) break;
  }
  cpu_ += cpu_of(CLOCK_THREAD_CPUTIME_ID) - charged;
  finished_.push_back(worker);
  wake();  // so the acceptor joins this thread
}

// Runs on a worker thread. The registry keeps the accepted socket; the transport works
// on a duplicate, which it may close whenever it likes, while the original stays open
// for stop() to shut down until finish() closes it under the lock.
void Lab::serve(const Job& job) {
  DeviceState& state = *job.state;
  const bool ssh = job.ssh;
  const long session = job.session;
  const int fd = job.fd;
  Device& device = *state.device;
  try {
    Socket own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (own && stalls(device.faults.stall, ssh)) {
      serve_stalled(device.faults.stall, own.get());
    } else if (own) {
      if (!ssh) {
        {
          // Threads of connections made in a row may start in any order; the
          // connection made last is the one reported.
          std::lock_guard lock(state.mutex);
          if (session > state.negotiation_session) {
            state.negotiation_session = session;
            state.negotiation.clear();
          }
        }
        TelnetConn conn(std::move(own), device.telnet_negotiate, [&state, session](const std::string& bytes) {
          std::lock_guard lock(state.mutex);
          if (state.negotiation_session == session) state.negotiation = bytes;
        });
        shell_(device, conn, transcript_, session);
      } else {
        SshSession ssh_session = state.endpoint->accept(std::move(own), options_.ssh_wait_limit);
        if (ssh_session) {
          std::optional<PtyRequest> pty;
          auto conn = ssh_login(ssh_session, device, {options_.ssh_login_limit, options_.ssh_password_failures}, pty);
          if (pty) {
            std::lock_guard lock(state.mutex);
            state.pty = pty;
          }
          if (conn) shell_(device, *conn, transcript_, session);
        }
      }
    }
  } catch (...) {
    // Whatever a client did, it ends its own session only.
  }
}

void Lab::finish(std::uint64_t id, std::chrono::nanoseconds cpu) {
  std::lock_guard lock(mutex_);
  live_.erase(id);
  cpu_ += cpu;
  --active_;
  idle_.notify_all();
}

void Lab::reap() {
  std::vector<SmallThread> done;  // joined when dropped, outside the lock
  {
    std::lock_guard lock(mutex_);
    for (auto worker : finished_) {
      if (auto it = workers_.find(worker); it != workers_.end()) {
        done.push_back(std::move(it->second));
        workers_.erase(it);
      }
    }
    finished_.clear();
  }
}

void Lab::stop() {
  std::lock_guard stop_lock(stop_mutex_);
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  wake();
  acceptor_.join();
  for (auto& state : states_) {
    state->telnet.reset();
    state->ssh.reset();
  }
  std::map<std::uint64_t, SmallThread> workers;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, socket] : live_) ::shutdown(socket.get(), SHUT_RDWR);
    workers.swap(workers_);
    finished_.clear();
    work_.notify_all();
  }
  workers.clear();  // joins every worker
}

Lab::DeviceState& Lab::state(const std::string& name) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) throw LabError(name, "no such device in the lab");
  return *it->second;
}

Device& Lab::device(const std::string& name) const { return *state(name).device; }

std::string Lab::telnet_negotiation(const std::string& name) const {
  auto& s = state(name);
  std::lock_guard lock(s.mutex);
  return s.negotiation;
}

std::optional<PtyRequest> Lab::pty_request(const std::string& name) const {
  auto& s = state(name);
  std::lock_guard lock(s.mutex);
  return s.pty;
}

std::string Lab::host_key(const std::string& name) const {
  auto& s = state(name);
  if (!s.endpoint) throw LabError(name, "the device has no SSH service");
  return s.endpoint->public_key();
}

void Lab::rotate_host_key(const std::string& name) {
  auto& s = state(name);
  if (!s.endpoint) throw LabError(name, "the device has no SSH service");
  s.endpoint->replace_key(host_keys_.rotate(name));
}

std::size_t Lab::live_connections() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool Lab::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return active_ == 0; });
}

std::chrono::nanoseconds Lab::cpu_time() const {
  std::lock_guard lock(mutex_);
  auto total = cpu_;
  // Until it adds its own time under this lock, the acceptor thread is alive.
  if (!acceptor_done_) {
    clockid_t clock;
    if (pthread_getcpuclockid(acceptor_.native_handle(), &clock) == 0) total += cpu_of(clock);
  }
  return total;
}

}  // namespace devsim
