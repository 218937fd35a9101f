// The Telnet client's handling of what a server sends, over a real loopback
// connection: arbitrary server bytes, cut into receives at sizes taken from the first
// input bytes, answered by the client's option negotiation (or, when the first byte
// has its top bit set, by the client's own refusal of every option). Checked against
// a plain model of the byte stream:
//  - the text handed up is the data bytes with command sequences (split across
//    receives or not), NUL and DC1 taken out and IAC IAC read as one 255;
//  - the server gets exactly the answers the negotiation promises, in order.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "marrik/telnet.hpp"
#include "marrik/telnet_options.hpp"

namespace {

namespace tn = marrik::telnet;

// One loopback listener for the whole run; each input gets a fresh connection.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      __builtin_trap();  // the machine cannot run this target at all
    port = ntohs(a.sin_port);
  }
};

struct Model {
  std::string text;
  std::string answers;
};

std::string bytes3(unsigned char a, unsigned char b, unsigned char c) {
  return {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
}

// What the negotiation answers one DO / DONT / WILL / WONT with; without a handler
// the client refuses everything.
std::string answer_to(bool handler, unsigned char cmd, unsigned char option) {
  if (!handler) return bytes3(tn::kIac, cmd == tn::kDo || cmd == tn::kDont ? tn::kWont : tn::kDont, option);
  if (cmd == tn::kDo && option == tn::kTerminalType) {
    std::string sub = bytes3(tn::kIac, tn::kSb, tn::kTerminalType);
    sub += static_cast<char>(tn::kIs);
    sub += marrik::terminal_type_name;
    sub += static_cast<char>(tn::kIac);
    sub += static_cast<char>(tn::kSe);
    return bytes3(tn::kIac, tn::kWill, tn::kTerminalType) + sub;
  }
  if (cmd == tn::kWill && option == tn::kEcho) return bytes3(tn::kIac, tn::kDo, tn::kEcho);
  if (cmd == tn::kDo || cmd == tn::kDont) return bytes3(tn::kIac, tn::kWont, option);
  return bytes3(tn::kIac, tn::kDont, option);
}

Model model(bool handler, std::string_view in) {
  enum { data, iac, option, sub, sub_iac } st = data;
  unsigned char cmd = 0;
  Model m;
  for (char c : in) {
    const auto b = static_cast<unsigned char>(c);
    switch (st) {
      case data:
        if (b == tn::kIac) st = iac;
        else if (b != 0 && b != 17) m.text += c;
        break;
      case iac:
        if (b == tn::kIac) { m.text += c; st = data; }
        else if (b >= tn::kWill && b <= tn::kDont) { cmd = b; st = option; }
        else if (b == tn::kSb) st = sub;
        else st = data;
        break;
      case option:
        m.answers += answer_to(handler, cmd, b);
        st = data;
        break;
      case sub:
        if (b == tn::kIac) st = sub_iac;
        break;
      case sub_iac:
        st = b == tn::kSe ? data : sub;
        break;
    }
  }
  return m;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) __builtin_trap();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Listener listener;
  fuzz::Input in(data, size);
  const uint8_t first = in.byte();
  const bool handler = !(first & 0x80);
  const std::size_t n_sizes = first % 4 + 1;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < n_sizes; ++i) sizes.push_back(in.byte() % 8 + 1);
  const std::string_view stream = in.rest();
  const Model want = model(handler, stream);

  std::string text;
  std::string answers;
  int server = -1;
  {
    marrik::TelnetClient client("127.0.0.1", listener.port, std::chrono::seconds(5),
                              handler ? marrik::TelnetClient::OptionHandler(marrik::process_option)
                                      : marrik::TelnetClient::OptionHandler());
    server = ::accept(listener.fd, nullptr, nullptr);
    if (server < 0) __builtin_trap();
    // Each chunk goes out at once, not held back until the client acknowledges the last.
    int one = 1;
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(5); };

    std::size_t at = 0;
    for (std::size_t k = 0; at < stream.size(); ++k) {
      const std::string_view chunk = stream.substr(at, sizes[k % sizes.size()]);
      send_all(server, chunk);
      at += chunk.size();
      // On loopback the chunk is already queued whole, so one receive takes exactly it.
      auto r = client.receive(chunk.size(), deadline());
      if (r.status != marrik::Transport::Received::Status::data) fuzz::violated();
      text += r.bytes;
    }
    ::shutdown(server, SHUT_WR);
    for (;;) {
      auto r = client.receive(4096, deadline());
      if (r.status == marrik::Transport::Received::Status::ended) break;
      if (r.status != marrik::Transport::Received::Status::data) fuzz::violated();
      text += r.bytes;
    }
    // Everything the client answered is queued on the server side by now.
    ::fcntl(server, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(server, buf, sizeof buf, 0);
      if (n <= 0) break;
      answers.append(buf, static_cast<std::size_t>(n));
    }
    // Reset rather than close: thousands of connections a second must not fill the
    // port range with sockets waiting out their close.
    linger hard{1, 0};
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(server);
  }

  fuzz::check(text == want.text);
  fuzz::check(answers == want.answers);
  return 0;
}
