#pragma once
// A certificate authority made for one test, so HTTPS clients can check a loopback server for real.

#include <filesystem>

namespace ombrin::testing {

// A CA and a server certificate it signed for 127.0.0.1 and localhost, all made with openssl.
struct TestCa {
  explicit TestCa(const std::filesystem::path& folder);
  std::filesystem::path ca_cert, server_cert, server_key;
};

}  // namespace ombrin::testing
