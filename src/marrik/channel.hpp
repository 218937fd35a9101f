// Channel: the text layer every device session reads through, over any Transport.
// It decodes the incoming bytes as UTF-8 (a character split between receives is
// joined, bytes that cannot be text become U+FFFD, none are dropped) and offers the
// two ways the sessions read, side by side because the two transports are driven by
// different rules:
//  - accumulated text (the Telnet rules): expect() and read_until() search all text
//    received and not yet consumed, so a prompt that arrives in pieces is found;
//  - one chunk alone (the SSH rules): receive_chunk() returns exactly one receive,
//    decoded, for a dialogue that judges each chunk by how it ends; it waits at most
//    the receive limit and then fails with the transport's time-out error.
// It also carries its session's output limit and verbose switch, for the waits here and
// the command forms above it. The channel does not own its transport. A channel belongs
// to one thread, like its session.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marrik/transport.hpp"
#include "marrik/utf8_decoder.hpp"

namespace marrik {

struct ExpectResult {
  int index = -1;    // position in the prompt list, -1 for no match
  std::string text;  // the text consumed
};

class Channel {
 public:
  using Clock = Transport::Clock;

  // output_limit: the most bytes one reply may hold (0: none); verbose: the command forms
  // echo what they read on standard output.
  explicit Channel(Transport& transport, std::size_t output_limit = 0, bool verbose = false)
      : transport_(transport), output_limit_(output_limit), verbose_(verbose) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Sends text as it is; the caller adds the line end its device expects.
  void send(std::string_view text) { transport_.send(text); }

  // Prompt wait. The first prompt in list order that occurs anywhere in the unconsumed
  // text wins, even when another one occurs earlier in the text; the text up to and
  // including its first occurrence is consumed. When the limit passes first: no match,
  // with all unconsumed text. When the peer has ended the connection: no match with
  // the unconsumed text, or the transport's end error when none is left. No limit
  // waits for ever (the device deadline still applies). Unconsumed text that passes
  // the output limit without a prompt in it fails the wait with OutputLimitExceeded,
  // which keeps the text up to the limit and names no command.
  ExpectResult expect(const std::vector<std::string>& prompts, std::optional<std::chrono::milliseconds> limit);

  // The text up to and including the first occurrence of s; the rest stays unconsumed.
  // When the limit passes first, all unconsumed text (perhaps none), without error.
  // When the peer has ended the connection, the unconsumed text, or the end error when
  // none is left. An empty s is found at once.
  std::string read_until(std::string_view s, std::optional<std::chrono::milliseconds> limit);

  // One receive of up to max_bytes, decoded; "" once the connection has ended.
  // Throws the transport's time-out error when nothing arrived within the receive limit.
  std::string receive_chunk(std::size_t max_bytes);
  void set_receive_limit(std::chrono::milliseconds limit) { receive_limit_ = limit; }
  std::chrono::milliseconds receive_limit() const { return receive_limit_; }

  // Set by the command forms when they sent what may make the device print prompts
  // that no wait is for: more line ends than one command takes, or a command whose
  // reply is not read. While it is set, a reply that is nothing but prompts is taken
  // for such leftovers, not for the reply of a command that shows on the line.
  bool stray_prompts = false;

  std::size_t output_limit() const { return output_limit_; }
  bool verbose() const { return verbose_; }

  bool closed() const { return transport_.closed(); }
  Clock::time_point now() const { return transport_.now(); }
  Transport& transport() { return transport_; }
  const Transport& transport() const { return transport_; }

 private:
  enum class Wait { text, expired, ended };
  Wait take(std::optional<Clock::time_point> deadline, bool& polled);
  std::string consume(std::size_t n);
  // One receive of the transport that ends by `until`, taken in the short slices the
  // device deadline asks for, so that an interrupted run ends the wait promptly.
  Transport::Received receive_sliced(std::size_t max_bytes, std::optional<Clock::time_point> until);
  bool device_deadline_passed() const;

  Transport& transport_;
  const std::size_t output_limit_;
  const bool verbose_;
  Utf8Decoder decoder_;
  std::string unconsumed_;
  std::chrono::milliseconds receive_limit_{15000};
};

}  // namespace marrik
