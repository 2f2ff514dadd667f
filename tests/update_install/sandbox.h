#pragma once
// Files, folders and helper programs for the update-install tests.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

namespace ombrin::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// Runs a program with stdin from /dev/null and its output discarded; answers its exit status, -1 when it
// could not run or did not exit normally.
int run_program(const std::vector<std::string>& argv);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string base64(std::string_view bytes);
std::span<const std::uint8_t> as_bytes(std::string_view text);

// A throwaway minisign key pair made with the minisign command.
class TestKey {
 public:
  explicit TestKey(const std::filesystem::path& folder);
  // Base64 of the public-key file, the form the updater is configured with.
  [[nodiscard]] const std::string& public_key() const { return public_key_; }
  // Base64 of the .minisig file for `file`, pre-hashed unless `legacy`.
  [[nodiscard]] std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                                 bool legacy = false) const;

 private:
  std::filesystem::path folder_;
  std::string public_key_;
};

// A CA and a server certificate it signed for 127.0.0.1, made with openssl.
struct TestCa {
  explicit TestCa(const std::filesystem::path& folder);
  std::filesystem::path ca_cert, server_cert, server_key;
};

// release_server.py serving a folder over HTTPS on loopback; stopped when destroyed.
class ReleaseServer {
 public:
  ReleaseServer(const std::filesystem::path& root, const TestCa& ca, const std::filesystem::path& work);
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;
  ~ReleaseServer();

  [[nodiscard]] std::string url(const std::string& path) const;
  // Answers `path` with a bare status, or a 302 to `location`.
  void answer(const std::string& path, int status);
  void redirect(const std::string& path, const std::string& location);
  // {"path": ..., "headers": {lower-case name: value}} for every request so far.
  [[nodiscard]] std::vector<nlohmann::json> requests() const;

 private:
  void write_rules();
  std::filesystem::path rules_, log_;
  nlohmann::json rules_json_ = nlohmann::json::object();
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace ombrin::testing
