/*
 * Runs openssl to write a short-lived certificate and its unencrypted key into the given
 * directory, and reports a test failure if that goes wrong.
 */
#include "tests/support/test_certificate.h"

#include <gtest/gtest.h>

#include "core/platform/process.h"

namespace tessary::testing {

TestCertificate make_test_certificate(const std::filesystem::path& dir) {
  TestCertificate c{dir / "service-cert.pem", dir / "service-key.pem"};
  auto made = run_program("openssl",
                          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                           "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                           "-keyout", c.key.string(), "-out", c.cert.string()});
  EXPECT_TRUE(made) << made.error();
  EXPECT_TRUE(std::filesystem::exists(c.cert)) << "openssl made no certificate";
  return c;
}

}  // namespace tessary::testing
