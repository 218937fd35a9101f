// The TFTP and FTP servers of the transfer tests; see file_servers.hpp.
#include "support/file_servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

constexpr auto start_limit = 10s;

bool is_v6(const std::string& address) { return address.find(':') != std::string::npos; }

// Whether a socket of `table` ("udp", "tcp", ...) is bound to address:port in this
// network namespace, as the kernel lists them in /proc/net.
bool bound(const std::string& table, const std::string& address, std::uint16_t port) {
  char wanted[64];
  if (is_v6(address)) {
    in6_addr a{};
    if (inet_pton(AF_INET6, address.c_str(), &a) != 1) return false;
    // The kernel prints the address as four 32-bit words in host byte order.
    const auto* w = reinterpret_cast<const std::uint32_t*>(a.s6_addr);
    std::snprintf(wanted, sizeof wanted, "%08X%08X%08X%08X:%04X", w[0], w[1], w[2], w[3], port);
  } else {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    std::snprintf(wanted, sizeof wanted, "%08X:%04X", a.s_addr, port);
  }
  std::ifstream f("/proc/net/" + table + (is_v6(address) ? "6" : ""));
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream words(line);
    std::string slot, local;
    if (words >> slot >> local && local == wanted) return true;
  }
  return false;
}

bool accepts_tcp(const std::string& address, std::uint16_t port) {
  const bool v6 = is_v6(address);
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
  close(fd);
  return ok;
}

// The FTP server: pyftpdlib's own server classes, given a table of users. Arguments:
// address, port, folder, then user name and password pairs.
constexpr const char* ftp_launcher = R"(import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
address, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
users = DummyAuthorizer()
for i in range(4, len(sys.argv), 2):
    users.add_user(sys.argv[i], sys.argv[i + 1], folder, perm="elrawMT")
class Handler(FTPHandler):
    authorizer = users
FTPServer((address, port), Handler).serve_forever()
)";

}  // namespace

ServerProcess::ServerProcess(std::string what, std::string address, std::uint16_t port, std::uint16_t standard_port)
    : what_(std::move(what)), folder_(dir_ / "served"), address_(std::move(address)), port_(port),
      standard_port_(standard_port) {
  std::filesystem::create_directory(folder_);
}

ServerProcess::~ServerProcess() { stop(); }

std::string ServerProcess::url_host() const {
  std::string host = is_v6(address_) ? "[" + address_ + "]" : address_;
  return port_ == standard_port_ ? host : host + ":" + std::to_string(port_);
}

std::string ServerProcess::log() const {
  std::error_code ec;
  if (!std::filesystem::exists(dir_ / "server.log", ec)) return "";
  return read_file(dir_ / "server.log");
}

void ServerProcess::start(const std::vector<std::string>& argv) {
  // Everything the child needs is ready before the fork: the test program has threads.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string log_path = (dir_ / "server.log").string();
  int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log_fd < 0 || null_fd < 0) throw std::runtime_error(what_ + ": cannot open " + log_path);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  close(log_fd);
  close(null_fd);
  if (pid_ < 0) throw std::runtime_error(what_ + ": fork failed");
}

template <typename Ready>
void ServerProcess::wait_until(Ready ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error(what_ + " on " + url_host() + " ended at start: " + log());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error(what_ + " on " + url_host() + " did not start within " +
                               std::to_string(limit.count()) + " ms: " + log());
    }
    std::this_thread::sleep_for(20ms);
  }
}

void ServerProcess::stop() noexcept {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

TftpServer::TftpServer(const std::string& address, std::uint16_t port)
    : ServerProcess("TFTP server", address, port, 69) {
  if (is_v6(address)) throw std::invalid_argument("the TFTP server of the tests serves IPv4 only, not " + address);
  // Runs as the user that starts it ("root" maps to that user in the tests' user
  // namespace), in the foreground. It creates files on upload and takes a path with
  // leading slashes as relative to the served folder. Its default of 100 transfers at
  // once is too few for a fleet polled hundreds at a time.
  start({"/usr/sbin/atftpd", "--daemon", "--no-fork", "--maxthread", "1000", "--user", "root", "--group", "root",
         "--bind-address", address,
         "--port", std::to_string(port), "--logfile", "-", "--verbose=5", folder_.string()});
  wait_until([&] { return bound("udp", address_, port_); }, start_limit);
}

FtpServer::FtpServer(std::vector<FtpUser> users, const std::string& address, std::uint16_t port)
    : ServerProcess("FTP server", address, port, 21) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", ftp_launcher, address, std::to_string(port), folder_.string()};
  for (const FtpUser& u : users) {
    argv.push_back(u.name);
    argv.push_back(u.password);
  }
  start(argv);
  wait_until([&] { return accepts_tcp(address_, port_); }, start_limit);
}

}  // namespace testsupport
