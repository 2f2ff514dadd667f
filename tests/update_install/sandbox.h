#pragma once
// Files, folders and helper programs for the update-install tests.

#include <cstdint>
#include <filesystem>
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

}  // namespace ombrin::testing
