// Real file servers for the tests of the lab's uploads: a TFTP server (atftpd) and an
// FTP server (pyftpdlib, which keeps its own table of users, so user names such as
// "anonymous@kelvarro" and passwords need no system accounts). Each runs as a plain
// child process on one loopback address and port, serving a fresh temporary folder;
// the constructor returns once the server accepts, and the destructor ends the process
// by its PID.
//
// Both work for root and for a plain user: the test programs run inside a network
// namespace of their own (test_main.cpp), where a plain user is root of a user
// namespace with no other user mapped, so neither server may switch to another user
// or set supplementary groups (which rules out tftpd-hpa, which always does).
// Ports 69 and 21 are the defaults; binding them needs that private namespace.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace testsupport {

// What servers share: the temporary folder, the child process and its log.
class ServerProcess {
 public:
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The folder the server serves; uploads land here.
  const std::filesystem::path& folder() const { return folder_; }
  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }
  // The server as a URL names it: the address (IPv6 in brackets), with ":port" unless
  // it is the protocol's standard one.
  std::string url_host() const;
  // What the server wrote to its standard output and error so far.
  std::string log() const;

 protected:
  ServerProcess(std::string what, std::string address, std::uint16_t port, std::uint16_t standard_port);
  ~ServerProcess();
  // Starts argv (argv[0] a full path) with its output going to the log.
  void start(const std::vector<std::string>& argv);
  // Throws std::runtime_error (with the log) unless `ready` turns true within `limit`.
  template <typename Ready>
  void wait_until(Ready ready, std::chrono::milliseconds limit);
  void stop() noexcept;

  std::string what_;
  TempDir dir_;
  std::filesystem::path folder_;
  std::string address_;
  std::uint16_t port_;
  std::uint16_t standard_port_;
  pid_t pid_ = -1;
};

// IPv4 only: atftpd binds every address it is given as IPv4.
class TftpServer : public ServerProcess {
 public:
  explicit TftpServer(const std::string& address = "127.0.0.1", std::uint16_t port = 69);
};

struct FtpUser {
  std::string name;
  std::string password;  // "" for none
};

class FtpServer : public ServerProcess {
 public:
  // Every user may list and store files in the served folder.
  explicit FtpServer(std::vector<FtpUser> users = {{"anonymous@kelvarro", ""}},
                     const std::string& address = "127.0.0.1", std::uint16_t port = 21);
};

}  // namespace testsupport
