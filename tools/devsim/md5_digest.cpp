// MD5 over OpenSSL's EVP interface (libcrypto, which libssh already brings along).
#include "tools/devsim/md5_digest.hpp"

#include <stdexcept>

namespace devsim {

Md5Digest::Md5Digest() : ctx_(EVP_MD_CTX_new()) {
  // The null test comes first, so a failed allocation never reaches the init call. Either failure
  // throws with ctx_ already built, so its deleter still runs.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 digest: the crypto library refused to start one");
}

void Md5Digest::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("MD5 digest: the crypto library refused the input");
}

std::string Md5Digest::hex() {
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finalising writes the raw digest and sets length, which is 16 for MD5 and so gives 32 digits.
  if (EVP_DigestFinal_ex(ctx_.get(), raw, &length) != 1)
    throw std::runtime_error("MD5 digest: the crypto library refused to finish it");
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0x0a becomes "0a", keeping its leading zero.
    out += digits[raw[i] >> 4];
    out += digits[raw[i] & 0xf];
  }
  return out;
}

std::string md5_hex(std::string_view bytes) {
  Md5Digest d;
  d.update(bytes);
  return d.hex();
}

}  // namespace devsim
