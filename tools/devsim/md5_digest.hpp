// MD5 digests of simulated file contents, as an AP's "verify /md5" prints them: 32
// lower-case hex digits. The lab computes them over the very bytes it would upload,
// so a digest read from the lab can be checked against the file's content.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace devsim {

namespace detail {
struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
}  // namespace detail

// One running digest, fed in pieces. Throws std::runtime_error when the library
// refuses (out of memory, MD5 unavailable).
class Md5Digest {
 public:
  Md5Digest();
  void update(std::string_view bytes);
  // The digest of everything fed so far; the object is spent afterwards.
  std::string hex();

 private:
  std::unique_ptr<EVP_MD_CTX, detail::EvpMdCtxFree> ctx_;
};

// The digest of `bytes` in one go.
std::string md5_hex(std::string_view bytes);

}  // namespace devsim
