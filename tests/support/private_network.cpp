// A private network namespace for a test program; see private_network.hpp.
#include "support/private_network.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testsupport {
namespace {

std::runtime_error failure(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

// Writes one of the process's /proc control files in a single write, as the kernel
// requires for the id maps.
void write_control_file(const char* path, const std::string& text, bool may_be_absent = false) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    if (may_be_absent && errno == ENOENT) return;
    throw failure(std::string("open ") + path, errno);
  }
  ssize_t n = write(fd, text.data(), text.size());
  int error = errno;
  close(fd);
  if (n != static_cast<ssize_t>(text.size())) throw failure(std::string("write \"") + text + "\" to " + path, error);
}

void enter_namespace() {
  if (unshare(CLONE_NEWNET) == 0) return;
  if (errno != EPERM) throw failure("unshare(CLONE_NEWNET)", errno);

  // Without the right to make a network namespace here, make a user namespace too: its
  // root owns the new network namespace and may configure it and bind low ports there.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    int error = errno;
    std::string hint = error == EINVAL ? "; the program already runs more than one thread"
                                       : "; are user namespaces disabled or limited for this user on this machine?";
    throw std::runtime_error("unshare(CLONE_NEWUSER | CLONE_NEWNET): " + std::string(std::strerror(error)) + hint);
  }
  // An unprivileged process may write its gid map only once it gave up setgroups.
  write_control_file("/proc/self/setgroups", "deny", true);
  write_control_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
  write_control_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

// A new network namespace has only loopback, and it is down.
void bring_loopback_up(int sock) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) throw failure("read the flags of lo", errno);
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  if (ioctl(sock, SIOCSIFFLAGS, &ifr) != 0) throw failure("bring lo up", errno);
}

void add_default_route_over_loopback(int sock) {
  rtentry route{};
  auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
  auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
  dst->sin_family = AF_INET;
  mask->sin_family = AF_INET;
  char device[] = "lo";
  route.rt_dev = device;
  route.rt_flags = RTF_UP;
  if (ioctl(sock, SIOCADDRT, &route) != 0) throw failure("add a default route over lo", errno);
}

}  // namespace

void enter_private_network() {
  try {
    enter_namespace();
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) throw failure("socket", errno);
    try {
      bring_loopback_up(sock);
      add_default_route_over_loopback(sock);
    } catch (...) {
      close(sock);
      throw;
    }
    close(sock);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("cannot set up a private network namespace for the tests: ") + e.what());
  }
}

}  // namespace testsupport
