#pragma once
// A scriptable HTTPS server on loopback (https_server.py), for tests of clients that check certificates.

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "test_ca.h"

namespace ombrin::testing {

// Serves `root` with the certificate of `ca`, keeping its rules and request log in `work`; stopped when
// destroyed.
class HttpsServer {
 public:
  HttpsServer(const std::filesystem::path& root, const TestCa& ca, const std::filesystem::path& work);
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  ~HttpsServer();

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(const std::string& path) const;
  // Answers `path` with a status and body instead of the file; in force from the next request.
  void answer(const std::string& path, int status, const std::string& body = "");
  // Answers `path` with a 302 to `location`.
  void redirect(const std::string& path, const std::string& location);
  // Answers `path` announcing `length` bytes, sends `sent` of them, then sends nothing more.
  void stall(const std::string& path, std::size_t length, std::size_t sent);
  // Answers `path` announcing `length` bytes and sends them at `per_second` bytes a second.
  void trickle(const std::string& path, std::size_t length, double per_second);
  // Serves the file at `path` with an ETag (`etag`, or one made from the file), honouring a Range with
  // If-Range when `ranges`, and closing the connection after `cut` bytes of the body when given.
  void serve_file(const std::string& path, bool ranges, std::optional<std::size_t> cut = std::nullopt,
                  const std::string& etag = "");
  // Every request so far: {"path": ..., "headers": {lower-case name: value}}.
  [[nodiscard]] std::vector<nlohmann::json> requests() const;
  [[nodiscard]] std::vector<std::string> requested_paths() const;

 private:
  void stop();
  std::filesystem::path rules_, log_;
  nlohmann::json rules_json_ = nlohmann::json::object();
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace ombrin::testing
