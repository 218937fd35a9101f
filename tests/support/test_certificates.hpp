// Certificates for the tests of TLS to the broker, made by the openssl program when
// constructed, in a temporary folder of their own: a CA, a broker certificate it
// signed for "localhost", 127.0.0.1 and ::1, a second broker certificate it signed
// whose only name is the DNS entry "127.0.0.1" (an address spelled as a host name), a
// client certificate it signed, and a second CA that signed nothing a broker shows.
// Keys are EC P-256 without a passphrase; every certificate is valid from now for two
// days.
// Threading: built once, then only read.
#pragma once

#include <filesystem>

#include "support/test_support.hpp"

namespace testsupport {

class TestCertificates {
 public:
  // Throws std::runtime_error with openssl's output when a step fails.
  TestCertificates();

  std::filesystem::path ca() const { return dir_ / "ca.pem"; }
  std::filesystem::path server_cert() const { return dir_ / "server.pem"; }
  std::filesystem::path server_key() const { return dir_ / "server.key"; }
  std::filesystem::path address_as_dns_cert() const { return dir_ / "address-as-dns.pem"; }
  std::filesystem::path address_as_dns_key() const { return dir_ / "address-as-dns.key"; }
  std::filesystem::path client_cert() const { return dir_ / "client.pem"; }
  std::filesystem::path client_key() const { return dir_ / "client.key"; }
  std::filesystem::path other_ca() const { return dir_ / "other-ca.pem"; }

 private:
  // A self-signed CA certificate `name`.pem with its key `name`.key.
  void make_ca(const std::string& name, const std::string& subject);
  // `name`.pem signed by the first CA, with these extensions (openssl's syntax).
  void make_signed(const std::string& name, const std::string& subject, const std::string& extensions);
  void openssl(const std::vector<std::string>& args);

  TempDir dir_;
};

}  // namespace testsupport
