#pragma once
// A local HTTPS release feed for the update-check tests: a CA made for the test, a throwaway minisign
// key, the release tool publishing into a folder, and a scriptable server on loopback.

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ombrin::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// Runs a program with stdin from /dev/null and both outputs appended to `log`; answers its exit status,
// -1 when it could not run or did not exit normally.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log = "/dev/null");

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
std::string decode_base64(const std::string& text);

// The Python 3 interpreter that runs the test server and the release tool.
std::string python_program();

// A loopback port with nothing listening on it.
int closed_port();

// A CA and a server certificate it signed for 127.0.0.1 and localhost, all made with openssl.
struct TestCa {
  explicit TestCa(const std::filesystem::path& folder);
  std::filesystem::path ca_cert, server_cert, server_key;
};

// A throwaway minisign key pair without a password.
struct TestSigningKey {
  explicit TestSigningKey(const std::filesystem::path& folder);
  std::filesystem::path public_key, secret_key;
};

// feed_server.py serving a folder over HTTPS; stopped when destroyed.
class FeedServer {
 public:
  FeedServer(const std::filesystem::path& root, const TestCa& ca, const std::filesystem::path& work);
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;
  ~FeedServer();

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(const std::string& path) const;
  // Answers `path` with a status and body instead of the file; read again before every request.
  void answer(const std::string& path, int status, const std::string& body = "");
  // Every request so far: {"path": ..., "headers": {lower-case name: value}}.
  [[nodiscard]] std::vector<nlohmann::json> requests() const;
  [[nodiscard]] std::vector<std::string> requested_paths() const;

 private:
  std::filesystem::path rules_, log_;
  nlohmann::json rules_json_ = nlohmann::json::object();
  pid_t pid_ = -1;
  int port_ = 0;
};

// Runs tools/release/release.py publish; answers its exit status.
int publish_release(const std::filesystem::path& file, const std::string& version, const std::string& notes,
                    const TestSigningKey& key, const std::filesystem::path& out, const std::string& base_url,
                    const std::filesystem::path& log, bool legacy = false);

}  // namespace ombrin::testing
