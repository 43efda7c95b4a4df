#pragma once
#include <filesystem>

namespace tessary::testing {

// A self-signed certificate for 127.0.0.1 and localhost, made with the openssl program.
struct TestCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};
TestCertificate make_test_certificate(const std::filesystem::path& dir);

}  // namespace tessary::testing
