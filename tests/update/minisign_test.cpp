/*
 * Checks minisign verification of a release against a test key: a signed file and its trusted
 * comment must match, the signing key must be the configured one, and malformed input must fail
 * with a fixed text. Each case starts from a signature made by TestKey, which is base64 of the
 * whole four-line signature file. The test splits that file into lines, changes one part and
 * encodes it again. verify_minisign yields the trusted comment. verify_release also compares the
 * comment's version field with the announced version through check_signed_version.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "support/base64.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/test_key.h"
#include "text_bytes.h"

namespace ombrin::testing {
namespace {

constexpr std::string_view kRelease = "the bytes of a release file\n";

// Splits on '\n' with no empty last element, so "a\nb\n" and "a\nb" both give {"a", "b"} and an
// empty text gives none. When no newline is left, end is npos and substr takes the rest.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Ends every line with '\n', so joining lines_of of a text that ends in a newline gives that text
// back, empty inner lines included.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Flips one bit of the base64 payload on the given line of a signature file.
std::string flip_in_line(const std::string& signature_b64, std::size_t line, std::size_t byte) {
  // Two layers of base64: the outer one wraps the whole file, and line `line` holds its own base64
  // payload.
  auto lines = lines_of(decode_base64(signature_b64));
  std::string payload = decode_base64(lines.at(line));
  payload.at(byte) = static_cast<char>(payload.at(byte) ^ 0x01);
  lines.at(line) = base64(payload);
  return base64(join_lines(lines));
}

// dir is declared before key and file, so it exists when their initialisers build paths inside it.
// Each test gets a fresh folder, key and release file.
class MinisignTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestKey key{dir / "key"};
  std::filesystem::path file = dir / "release.bin";
  void SetUp() override { write_file(file, kRelease); }
};

TEST_F(MinisignTest, AcceptsUntouchedPrehashedAndLegacySignatures) {
  // Both signing modes must give the same trusted comment and pass the version check.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
    const auto signature = key.sign(file, "version:1.2.3", legacy);
    auto comment = verify_minisign(as_bytes(kRelease), key.public_key(), signature);
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(*comment, "version:1.2.3");
    EXPECT_TRUE(verify_release(as_bytes(kRelease), key.public_key(), signature, "1.2.3"));
  }
}

TEST_F(MinisignTest, RejectsEveryTamperedPart) {
  for (const bool legacy : {false, true}) {
    const auto signature = key.sign(file, "version:1.2.3", legacy);
    std::string tampered_file(kRelease);
    // Changes one bit of byte 3, so the file differs from the signed one in a single byte.
    tampered_file[3] = static_cast<char>(tampered_file[3] ^ 0x20);
    auto lines = lines_of(decode_base64(signature));
    lines[2] = "trusted comment: version:1.2.4";
    const std::string other_comment = base64(join_lines(lines));

    struct Case {
      const char* name;
      std::string file;
      std::string signature;
      std::string expected;
    };
    const std::vector<Case> cases = {
        {"one byte of the file", tampered_file, signature,
         "the signature does not match the downloaded file"},
        {"the signature", std::string(kRelease), flip_in_line(signature, 1, 20),
         "the signature does not match the downloaded file"},
        {"the trusted comment", std::string(kRelease), other_comment,
         "the trusted comment does not match its global signature"},
        {"the global signature", std::string(kRelease), flip_in_line(signature, 3, 5),
         "the trusted comment does not match its global signature"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (legacy ? " (legacy)" : " (pre-hashed)"));
      auto result = verify_release(as_bytes(c.file), key.public_key(), c.signature, "1.2.3");
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

TEST_F(MinisignTest, RejectsASignatureFromAnotherKeyNamingBothKeyIds) {
  TestKey other(dir / "other");
  const auto signature = other.sign(file, "version:1.2.3");
  auto result = verify_minisign(as_bytes(kRelease), key.public_key(), signature);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("the signature was made with another key (key ID "))
      << result.error();
  // The configured key's ID is the one minisign writes into the public-key file's comment, where it
  // drops leading zeros; the error shows all sixteen digits.
  const auto pub_comment = lines_of(read_file(key.public_key_file())).at(0);
  // Takes the last space-separated word of the public-key file's first line and pads it with zeros
  // to sixteen digits, so "ABC" becomes "0000000000000ABC".
  auto configured_id = pub_comment.substr(pub_comment.rfind(' ') + 1);
  configured_id.insert(0, 16 - configured_id.size(), '0');
  EXPECT_TRUE(result.error().ends_with("than the configured one (key ID " + configured_id + ")"))
      << result.error();
}

TEST_F(MinisignTest, RejectsMalformedInputWithClearTexts) {
  const auto signature = key.sign(file, "version:1.2.3");
  auto sig_lines = lines_of(decode_base64(signature));
  auto key_lines = lines_of(decode_base64(key.public_key()));
  struct Case {
    const char* name;
    std::string public_key;
    std::string signature;
    std::string expected;
  };
  // Each case breaks one layer and leaves the rest valid, so the expected text pins which check
  // fails first. "XX" replaces only the first two bytes of the decoded line and keeps its length,
  // so the length check passes and the algorithm check fails.
  const std::vector<Case> cases = {
      {"signature not base64", key.public_key(), "not*base64!", "the signature is not valid base64"},
      {"key not base64", "%%%", signature, "the public key is not valid base64"},
      {"signature without its lines", key.public_key(), base64("just one line\n"),
       "the signature is not a minisign signature file"},
      {"key without its comment", base64(key_lines[1] + "\n"), signature,
       "the public key is not a minisign public key file"},
      {"signature line not base64", key.public_key(),
       base64(join_lines({sig_lines[0], "RUQ*", sig_lines[2], sig_lines[3]})),
       "the signature line is not valid base64"},
      {"signature line too short", key.public_key(),
       base64(join_lines({sig_lines[0], base64("EDshort"), sig_lines[2], sig_lines[3]})),
       "the signature has the wrong length for a minisign signature"},
      {"unknown algorithm", key.public_key(),
       base64(join_lines(
           {sig_lines[0], base64("XX" + decode_base64(sig_lines[1]).substr(2)), sig_lines[2], sig_lines[3]})),
       "the signature uses an algorithm other than Ed25519"},
      {"global signature not base64", key.public_key(),
       base64(join_lines({sig_lines[0], sig_lines[1], sig_lines[2], "@@@@"})),
       "the global signature is not valid base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = verify_minisign(as_bytes(kRelease), c.public_key, c.signature);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST_F(MinisignTest, AcceptsCrlfLineEndsAndWrappedBase64) {
  const auto signature_file = decode_base64(key.sign(file, "version:1.2.3"));
  std::string crlf;
  for (const auto& line : lines_of(signature_file)) crlf += line + "\r\n";
  std::string wrapped = base64(crlf);
  // Puts a newline inside the outer base64 at character 40, so the decoder has to skip it while
  // the decoded lines also end in "\r\n".
  wrapped.insert(40, "\n");
  EXPECT_TRUE(verify_minisign(as_bytes(kRelease), key.public_key(), wrapped));
}

TEST(SignedVersion, ComparesTheVersionFieldOfTheTrustedComment) {
  struct Case {
    const char* comment;
    const char* announced;
    bool accepted;
  };
  // These cases show the fields are tab-separated. One leading "v" is dropped from the signed
  // version, so "vv1.2.3" matches "v1.2.3". A comment without a version field accepts any
  // announcement, an empty field accepts none, and pre-release or build suffixes must match
  // exactly.
  const Case cases[] = {
      {"version:1.2.3", "1.2.3", true},
      {"version:v1.2.3", "1.2.3", true},
      {"version:vv1.2.3", "v1.2.3", true},
      {"timestamp:1700000000\tfile:ombrin.tar.gz\tversion:1.2.3", "1.2.3", true},
      {"timestamp:1700000000\tfile:ombrin.tar.gz", "9.9.9", true},
      {"", "1.2.3", true},
      {"version:nightly", "nightly", true},
      {"version:1.2.3", "1.2.4", false},
      {"version:1.2.3-beta.1", "1.2.3", false},
      {"version:1.2.3+build.1", "1.2.3+build.2", false},
      {"version:nightly", "nightly-2", false},
      {"version:1.2.3", "latest", false},
      {"file:x\tversion:", "1.2.3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.comment) + " / " + c.announced);
    EXPECT_EQ(check_signed_version(c.comment, c.announced).has_value(), c.accepted);
  }
}

TEST_F(MinisignTest, ASignatureForAnotherVersionNamesBothVersions) {
  const auto signature = key.sign(file, "version:2.0.0");
  auto result = verify_release(as_bytes(kRelease), key.public_key(), signature, "1.2.3");
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error(),
      "The update was signed for version 2.0.0 but the update endpoint announced version 1.2.3. The endpoint "
      "response may have been tampered with to force installing a different release.");
  // A trusted comment with no version field passes verify_release.
  EXPECT_TRUE(verify_release(as_bytes(kRelease), key.public_key(), key.sign(file, "built by ci"), "1.2.3"));
}

}  // namespace
}  // namespace ombrin::testing
