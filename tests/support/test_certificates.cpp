// The certificates of the broker TLS tests; see test_certificates.hpp.
#include "support/test_certificates.hpp"

#include <stdexcept>

namespace testsupport {

// Builds a small certificate set by running the openssl program in the object's own temporary
// folder. Each step leaves files named after its first argument, and later steps and the accessors
// find them by those names alone. The "ca" step has to come before every signed certificate,
// because signing reads ca.pem and ca.key. A failed step throws out of the constructor, and the
// folder goes with the already built dir_.
TestCertificates::TestCertificates() {
  make_ca("ca", "/O=Kelvarro tests/CN=Kelvarro test CA");
  make_ca("other-ca", "/O=Somebody else/CN=Unrelated test CA");
  make_signed("server", "/O=Kelvarro tests/CN=localhost",
              "subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1\n"
              "extendedKeyUsage = serverAuth\n");
  // The address is entered here as a DNS name, so a client that compares addresses only with IP
  // entries finds no match.
  make_signed("address-as-dns", "/O=Kelvarro tests/CN=Kelvarro test broker",
              "subjectAltName = DNS:127.0.0.1\n"
              "extendedKeyUsage = serverAuth\n");
  make_signed("client", "/O=Kelvarro tests/CN=kelvarro poller", "extendedKeyUsage = clientAuth\n");
}

void TestCertificates::make_ca(const std::string& name, const std::string& subject) {
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           name + ".key", "-out", name + ".pem", "-days", "2", "-subj", subject, "-addext",
           "basicConstraints = critical, CA:TRUE", "-addext", "keyUsage = critical, keyCertSign, cRLSign"});
}

void TestCertificates::make_signed(const std::string& name, const std::string& subject,
                                   const std::string& extensions) {
  // Must exist before the signing step reads it through -extfile; the request itself carries only
  // the subject and key.
  write_file(dir_ / (name + ".ext"),
             "basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, keyEncipherment\n" + extensions);
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           name + ".key", "-out", name + ".csr", "-subj", subject});
  openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days",
           "2", "-extfile", name + ".ext", "-out", name + ".pem"});
}

void TestCertificates::openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult r = run_process(argv, dir_.path());
  // Also catches a run killed by a signal or the time limit, which leaves -1.
  if (r.exit_status != 0) {
    std::string command = "openssl";
    for (const auto& a : args) command += " " + a;
    throw std::runtime_error(command + " failed (status " + std::to_string(r.exit_status) + "): " + r.out + r.err);
  }
}

}  // namespace testsupport
