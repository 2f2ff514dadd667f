#pragma once
// A throwaway minisign key pair, for signing release files in tests.

#include <filesystem>
#include <string>

namespace ombrin::testing {

// A key pair without a password, made with the minisign command in `folder`.
class TestKey {
 public:
  explicit TestKey(const std::filesystem::path& folder);
  [[nodiscard]] const std::filesystem::path& public_key_file() const { return public_key_file_; }
  [[nodiscard]] const std::filesystem::path& secret_key_file() const { return secret_key_file_; }
  // Base64 of the public-key file, the form the updater is configured with.
  [[nodiscard]] const std::string& public_key() const { return public_key_; }
  // Base64 of the .minisig file for `file`, pre-hashed unless `legacy`.
  [[nodiscard]] std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                                 bool legacy = false) const;

 private:
  std::filesystem::path folder_, public_key_file_, secret_key_file_, log_;
  std::string public_key_;
};

}  // namespace ombrin::testing
