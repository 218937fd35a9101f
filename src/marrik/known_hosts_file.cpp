// The known-hosts file; see known_hosts_file.hpp.
#include "marrik/known_hosts_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd_io.hpp"
#include "base/unique_fd.hpp"

namespace marrik {
namespace {

std::string error_text(int err) { return std::strerror(err); }

}  // namespace

std::vector<std::string> KnownHostsFile::key_types(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) {
    try {
      load();
    } catch (const KnownHostsReadError&) {
      return {};
    }
  }
  return table_.key_types(name);
}

KnownHostsFile::Outcome KnownHostsFile::check(const std::string& name, const HostKey& key, bool record_new) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) load();
  switch (table_.check(name, key)) {
    case KnownHostsTable::Verdict::known:
      return Outcome::known;
    case KnownHostsTable::Verdict::changed:
      return Outcome::changed;
    case KnownHostsTable::Verdict::revoked:
      return Outcome::revoked;
    case KnownHostsTable::Verdict::unknown:
      break;
  }
  if (!record_new) return Outcome::unknown;
  if (in_memory_)
    learned_.emplace_back(name, key);
  else
    append(name + " " + key.type + " " + key.base64 + "\n");
  table_.add(name, key);
  return Outcome::recorded;
}

std::vector<std::pair<std::string, HostKey>> KnownHostsFile::learned() {
  std::lock_guard<std::mutex> lock(mutex_);
  return learned_;
}

void KnownHostsFile::load() {
  table_ = KnownHostsTable();
  base::UniqueFd f(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!f) {
    // No file yet: nothing is known, and the first entry creates it.
    if (errno != ENOENT) throw KnownHostsReadError("cannot open " + path_ + ": " + error_text(errno));
  } else {
    if (const int error = base::read_all(f.get(), text); error != 0)
      throw KnownHostsReadError("cannot read " + path_ + ": " + error_text(error));
  }
  table_.add_text(text);
  loaded_ = true;
}

void KnownHostsFile::append(const std::string& line) {
  // Read as well as written: the last byte is looked at before the append.
  base::UniqueFd f(::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!f) throw KnownHostsWriteError(error_text(errno));
  // A file whose last line has no end of line (edited by hand) gets one first, so the
  // new entry does not run on from it.
  std::string text = line;
  struct stat st {};
  char last = '\n';
  if (::fstat(f.get(), &st) == 0 && st.st_size > 0 && ::pread(f.get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
    text.insert(0, "\n");
  // One write, so that the line lands whole even beside another writer of the file.
  ssize_t n;
  do {
    n = ::write(f.get(), text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw KnownHostsWriteError(error_text(errno));
  if (std::size_t(n) != text.size()) throw KnownHostsWriteError("the entry was written in part");
}

}  // namespace marrik
