// Whole transfers over one descriptor: writing every byte of a text and reading a file to
// its end or a stretch of it at an offset, across short transfers and calls interrupted
// by a signal (EINTR is retried, so a handler installed without SA_RESTART loses
// nothing). None of them throws: each returns how far it came and the errno of the call
// that stopped it, and leaves errno as that call set it, so callers word their own errors.
// Threading: no state of their own; two threads may use them on different descriptors,
// and on one descriptor only as far as the kernel keeps their transfers apart.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// How a whole write ended. `written` bytes went out. `error` is the errno of the call
// that failed, or 0: a call that wrote nothing and reported no error (a zero return)
// also ends the write short, since calling again could wait for ever.
struct WriteResult {
  std::size_t written = 0;
  int error = 0;
  bool complete = false;  // every byte went out
  explicit operator bool() const { return complete; }
};

// All of bytes, from where the descriptor stands (or at its end, under O_APPEND).
WriteResult write_all(int fd, std::string_view bytes);
// All of bytes at offset, leaving the descriptor's own position alone.
WriteResult write_all_at(int fd, off_t offset, std::string_view bytes);
// All of bytes over a connected socket; a peer that has gone gives EPIPE, never SIGPIPE.
WriteResult send_all(int fd, std::string_view bytes);

// Appends what is left to read from fd, up to its end, to out. Reads until a call
// returns nothing, so files whose size says nothing (the kernel's tables) are read
// whole. Returns 0, or the errno of the failed read (what came before it stays in out).
int read_all(int fd, std::string& out);
// Sets out to up to len bytes at offset: fewer only where the file ends first. Returns 0,
// or the errno of the failed read.
int read_all_at(int fd, off_t offset, std::size_t len, std::string& out);

}  // namespace base
