// The RabbitMQ node of the exporter's tests; see amqp_broker.hpp.
#include "support/amqp_broker.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/amqp_consumer.hpp"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

constexpr const char* rabbitmq_server = "/usr/lib/rabbitmq/bin/rabbitmq-server";
constexpr const char* rabbitmqctl = "/usr/lib/rabbitmq/bin/rabbitmqctl";
// Limits for a machine under heavy load: a node takes seconds to start when idle and
// minutes when every core is busy; they only bound a node that never comes up.
constexpr auto ctl_limit = 300s;
constexpr const char* epmd_binary = "/usr/bin/epmd";
constexpr auto node_start_limit = 300s;
constexpr auto node_stop_limit = 30s;
constexpr auto epmd_limit = 10s;
constexpr auto poll_interval = 100ms;

// `port` moved by `offset`, wrapped into the unprivileged range 1024..65535.
std::uint16_t offset_port(std::uint16_t port, int offset) {
  constexpr int low = 1024, span = 65536 - 1024;
  int p = (static_cast<int>(port) + offset - low) % span;
  if (p < 0) p += span;
  return static_cast<std::uint16_t>(p + low);
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Whether a TCP connection to address:port (IPv4 or IPv6) is accepted.
bool accepts_tcp(std::uint16_t port, const std::string& address = "127.0.0.1") {
  sockaddr_storage a{};
  socklen_t size = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof *v6;
  } else {
    return false;
  }
  int fd = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), size) == 0;
  close(fd);
  return ok;
}

// Starts argv with exactly `env` as its environment, output appended to `log`.
// Started from the main thread, the child gets SIGTERM when the test program dies, so
// a crashed test leaves no node behind. The kernel sends that signal when the forking
// *thread* ends, so from any other thread (a broker booted beside a lab) it would stop
// the node as soon as that thread is done; there the destructor alone cleans up.
// The signals a test program may have set to "ignored" are reset, since a shell cannot
// trap a signal that was ignored when it started.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::filesystem::path& log, const std::filesystem::path& cwd) {
  // Everything the child needs is ready before the fork: the test program has threads.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log_fd < 0 || null_fd < 0) {
    if (log_fd >= 0) close(log_fd);
    if (null_fd >= 0) close(null_fd);
    throw std::runtime_error("cannot open " + log.string());
  }
  const pid_t parent = getpid();
  const bool main_thread = gettid() == parent;
  pid_t pid = fork();
  if (pid == 0) {
    if (main_thread) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(126);  // the parent died before prctl took effect
    }
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    // Sockets the test program holds open (a lab's listeners) stay with it.
    close_range(3, ~0U, 0);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(log_fd);
  close(null_fd);
  if (pid < 0) throw std::runtime_error("fork failed for " + argv[0]);
  return pid;
}

// The PIDs of every descendant of `root`, from the parent links in /proc.
std::set<pid_t> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> links;  // (pid, parent)
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
      std::string stat;
      std::getline(f, stat);
      // "pid (command) state ppid ...": the command may hold spaces and parentheses.
      const auto close_paren = stat.rfind(')');
      if (close_paren == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &parent) == 2) links.emplace_back(pid, parent);
    }
    closedir(d);
  }
  std::set<pid_t> found{root};
  for (std::size_t round = 0; round < links.size(); ++round) {
    const std::size_t before = found.size();
    for (const auto& [pid, parent] : links)
      if (found.count(parent)) found.insert(pid);
    if (found.size() == before) break;
  }
  found.erase(root);
  return found;
}

// Ends `pid` with SIGTERM, waiting up to `limit`; then kills it and whatever it
// started, each by PID, with SIGKILL.
void end_process(pid_t& pid, std::chrono::milliseconds limit) noexcept {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      for (pid_t child : descendants(pid)) kill(child, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid = -1;
}

}  // namespace

AmqpBroker::AmqpBroker(std::vector<BrokerUser> users, std::uint16_t port)
    : AmqpBroker(std::move(users), port, std::nullopt) {}

AmqpBroker::AmqpBroker(std::vector<BrokerUser> users, std::uint16_t port, BrokerTls tls)
    : AmqpBroker(std::move(users), port, std::optional<BrokerTls>(std::move(tls))) {}

AmqpBroker::AmqpBroker(std::vector<BrokerUser> users, std::uint16_t port, std::optional<BrokerTls> tls)
    : users_(std::move(users)), port_(port), tls_(std::move(tls)), epmd_port_(offset_port(port, -1303)),
      node_name_("kelvarro-" + std::to_string(getpid()) + "-" + std::to_string(port) + "@localhost") {
  for (const char* sub : {"home", "mnesia", "log"}) std::filesystem::create_directory(dir_ / sub);
  write_file(dir_ / "enabled_plugins", "[].\n");
  std::string conf = "listeners.tcp.1 = 127.0.0.1:" + std::to_string(port_) +
                     "\n"
                     "loopback_users = none\n"
                     "load_definitions = " +
                     (dir_ / "defs.json").string() + "\n";
  if (tls_) {
    for (std::size_t i = 0; i < tls_->addresses.size(); ++i)
      conf += "listeners.ssl." + std::to_string(i + 1) + " = " + tls_->addresses[i] + ":" +
              std::to_string(tls_->port) + "\n";
    conf += "ssl_options.cacertfile = " + tls_->ca_file.string() + "\n" +
            "ssl_options.certfile = " + tls_->cert_file.string() + "\n" +
            "ssl_options.keyfile = " + tls_->key_file.string() + "\n" +
            "ssl_options.verify = verify_peer\n"
            "ssl_options.fail_if_no_peer_cert = " +
            (tls_->fail_if_no_peer_cert ? "true" : "false") + "\n";
  }
  write_file(dir_ / "rabbitmq.conf", conf);
  std::string users_json, permissions_json, topic_json;
  for (const BrokerUser& u : users_) {
    if (!u.topic_exchange.empty())
      topic_json += std::string(topic_json.empty() ? "" : ",") + "{\"user\":" + json_string(u.name) +
                    ",\"vhost\":\"/\",\"exchange\":" + json_string(u.topic_exchange) + ",\"write\":" +
                    json_string(u.topic_write) + ",\"read\":" + json_string(u.topic_read) + "}";
    const std::string sep = users_json.empty() ? "" : ",";
    users_json += sep + "{\"name\":" + json_string(u.name) + ",\"password\":" + json_string(u.password) +
                  ",\"tags\":\"\"}";
    permissions_json += sep + "{\"user\":" + json_string(u.name) + ",\"vhost\":\"/\",\"configure\":" +
                        json_string(u.configure) + ",\"write\":" + json_string(u.write) +
                        ",\"read\":" + json_string(u.read) + "}";
  }
  // Queues named "full-..." hold one message and refuse any beyond it, so a test can
  // see the broker refuse (nack) a publish.
  const std::string policies =
      "[{\"vhost\":\"/\",\"name\":\"full-queues\",\"pattern\":\"^full-\",\"apply-to\":\"queues\","
      "\"definition\":{\"max-length\":1,\"overflow\":\"reject-publish\"},\"priority\":0}]";
  write_file(dir_ / "defs.json", "{\"users\":[" + users_json + "],\"vhosts\":[{\"name\":\"/\"}],\"permissions\":[" +
                                     permissions_json + "],\"topic_permissions\":[" + topic_json +
                                     "],\"policies\":" + policies + "}\n");
  start_epmd();
  try {
    start();
  } catch (...) {
    end_process(epmd_pid_, 5s);
    throw;
  }
}

AmqpBroker::~AmqpBroker() {
  stop();
  end_process(epmd_pid_, 5s);
}

void AmqpBroker::start_epmd() {
  epmd_pid_ = spawn({epmd_binary, "-address", "127.0.0.1", "-port", std::to_string(epmd_port_)}, {"PATH=/usr/bin:/bin"},
                    dir_ / "epmd.log", dir_.path());
  const auto deadline = std::chrono::steady_clock::now() + epmd_limit;
  while (!accepts_tcp(epmd_port_)) {
    int status = 0;
    if (waitpid(epmd_pid_, &status, WNOHANG) == epmd_pid_) {
      epmd_pid_ = -1;
      throw std::runtime_error("epmd on port " + std::to_string(epmd_port_) + " ended at start: " +
                               read_file(dir_ / "epmd.log"));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      end_process(epmd_pid_, 5s);
      throw std::runtime_error("epmd did not listen on port " + std::to_string(epmd_port_) + " within 10 s");
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

void AmqpBroker::start() {
  if (running()) return;
  if (node_pid_ > 0) {  // a node that ended by itself: collect it before the next
    int status = 0;
    waitpid(node_pid_, &status, 0);
    node_pid_ = -1;
  }
  node_pid_ = spawn({rabbitmq_server}, environment(), dir_ / "node.log", dir_.path());
  wait_until_serving();
}

std::vector<std::string> AmqpBroker::environment() const {
  const auto& d = dir_.path();
  // Exactly these variables: nothing from the host's or the user's RabbitMQ setup
  // (/etc/rabbitmq, RABBITMQ_* in the environment) reaches the node.
  return {
      "PATH=/usr/bin:/bin",
      "LANG=C.UTF-8",
      "LC_ALL=C.UTF-8",
      "HOME=" + (d / "home").string(),  // where Erlang keeps its cookie
      "RABBITMQ_CONF_ENV_FILE=/dev/null",
      "RABBITMQ_NODENAME=" + node_name_,
      "RABBITMQ_MNESIA_BASE=" + (d / "mnesia").string(),
      "RABBITMQ_LOG_BASE=" + (d / "log").string(),
      "RABBITMQ_LOGS=-",
      "RABBITMQ_CONFIG_FILE=" + (d / "rabbitmq.conf").string(),
      "RABBITMQ_ADVANCED_CONFIG_FILE=" + (d / "advanced.config").string(),
      "RABBITMQ_ENABLED_PLUGINS_FILE=" + (d / "enabled_plugins").string(),
      "RABBITMQ_DIST_PORT=" + std::to_string(offset_port(port_, 20000)),
      "ERL_EPMD_PORT=" + std::to_string(epmd_port_),
      // Should our epmd be gone, the node fails rather than start a daemon of its own.
      "RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS=-start_epmd false",
  };
}

std::string AmqpBroker::ctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{rabbitmqctl, "-n", node_name_};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto out = dir_ / "ctl.log";
  std::string command = "rabbitmqctl";
  for (const auto& a : args) command += " " + a;
  const auto deadline = std::chrono::steady_clock::now() + ctl_limit;
  for (;;) {
    write_file(out, "");
    pid_t pid = spawn(argv, environment(), out, dir_.path());
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        end_process(pid, 5s);
        throw std::runtime_error(command + " did not end within " + std::to_string(ctl_limit.count()) +
                                 " s: " + read_file(out));
      }
      std::this_thread::sleep_for(poll_interval);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return read_file(out);
    // A node that has just begun to accept logins may not yet count as started for the
    // control tool: asked again until it does, within the limit.
    const std::string said = read_file(out);
    if (said.find("requires the 'rabbit' app to be running") == std::string::npos ||
        std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(command + " failed (wait status " + std::to_string(status) + "): " + said);
    std::this_thread::sleep_for(poll_interval);
  }
}

void AmqpBroker::wait_until_serving() {
  const auto deadline = std::chrono::steady_clock::now() + node_start_limit;
  for (;;) {
    int status = 0;
    if (waitpid(node_pid_, &status, WNOHANG) == node_pid_) {
      node_pid_ = -1;
      throw std::runtime_error("RabbitMQ node on port " + std::to_string(port_) + " ended at start: " + log());
    }
    const bool tls_serves =
        !tls_ || std::all_of(tls_->addresses.begin(), tls_->addresses.end(),
                             [&](const std::string& address) { return accepts_tcp(tls_->port, address); });
    if (accepts_tcp(port_) && tls_serves) {
      if (users_.empty()) return;
      // The listener may open before the definitions are in; a login shows they are.
      try {
        check_login(port_, users_.front());
        return;
      } catch (const std::runtime_error&) {
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error("RabbitMQ node on port " + std::to_string(port_) +
                               " did not serve within " + std::to_string(node_start_limit.count()) +
                               " s: " + log());
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

void AmqpBroker::stop() { end_process(node_pid_, node_stop_limit); }

std::uint16_t AmqpBroker::tls_port() const {
  if (!tls_) throw std::logic_error("this RabbitMQ node has no TLS listener");
  return tls_->port;
}

bool AmqpBroker::running() const {
  if (node_pid_ <= 0) return false;
  // Looks without reaping, so this stays const and stop() still collects the status.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(node_pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

std::string AmqpBroker::log() const {
  std::error_code ec;
  if (!std::filesystem::exists(dir_ / "node.log", ec)) return "";
  return read_file(dir_ / "node.log");
}

}  // namespace testsupport
