/*
 * Checks a downloaded release against a minisign public key and signature using libsodium's
 * Ed25519, then checks that the version in the signed trusted comment matches the one the feed
 * announced. Key and signature each arrive as base64 of a whole minisign text file: the text is
 * decoded, split into lines, and its binary line is decoded again into fixed-size fields.
 * verify_minisign compares key IDs, then checks the file signature, then the global signature over
 * the trusted comment, and returns that comment. verify_release runs it before
 * check_signed_version.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "update/semver.h"

namespace ombrin {
namespace {

// The binary key and signature lines begin with this two-byte algorithm tag, followed by the key
// ID.
constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = crypto_sign_PUBLICKEYBYTES;  // 32
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;           // 64
// The untrusted line is only checked by prefix; the trusted prefix includes its space, so the
// stored comment starts right after it.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using Bytes = std::vector<std::uint8_t>;
using KeyId = std::array<std::uint8_t, kKeyIdSize>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, kPublicKeySize> key{};
};

struct Signature {
  // Set when the algorithm tag is "ED": in that case the file's digest, not the file itself, was
  // signed.
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, kSignatureSize> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, kSignatureSize> global_signature{};
};

Status sodium_ready() {
  // The function-local static runs sodium_init once, on the first call, and its result is reused
  // by every later call, a failure included.
  static const int status = sodium_init();
  if (status < 0) return fail("the signature library could not be initialised");
  return {};
}

// Standard base64 with padding; `ignore` lists characters skipped anywhere in the text.
std::optional<Bytes> decode_base64(std::string_view text, const char* ignore) {
  // Room for the decoded bytes: every 4 characters give at most 3 bytes, so 8 characters get room
  // for 9, and ignored characters only add room. The vector is then shrunk to the decoded length.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// Lines without their "\r\n" or "\n" ends; trailing empty lines are dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Key IDs are shown the way minisign prints them: the 8 bytes as a little-endian number in hex.
std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Walking the bytes from last to first prints them as a little-endian number, so bytes 01 02 …
  // 08 show as "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    text += kHex[*it >> 4];
    text += kHex[*it & 0x0F];
  }
  return text;
}

Result<PublicKey> decode_public_key(std::string_view public_key_b64) {
  // The outer base64 may contain spaces, tabs and line breaks anywhere; the inner line is decoded
  // with no characters ignored.
  const auto file = decode_base64(public_key_b64, " \t\r\n");
  if (!file) return fail("the public key is not valid base64");
  const auto lines = split_lines(as_text(*file));
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail("the public key is not a minisign public key file");
  const auto box = decode_base64(lines[1], nullptr);
  if (!box) return fail("the public key line is not valid base64");
  // The key line must be exactly 2 + 8 + 32 = 42 bytes: the tag, the key ID, then the Ed25519
  // public key.
  if (box->size() != kAlgorithmSize + kKeyIdSize + kPublicKeySize)
    return fail("the public key has the wrong length for a minisign key");
  if ((*box)[0] != 'E' || (*box)[1] != 'd') return fail("the public key is not an Ed25519 minisign key");
  PublicKey key;
  std::copy_n(box->begin() + kAlgorithmSize, kKeyIdSize, key.id.begin());
  std::copy_n(box->begin() + kAlgorithmSize + kKeyIdSize, kPublicKeySize, key.key.begin());
  return key;
}

Result<Signature> decode_signature(std::string_view signature_b64) {
  const auto file = decode_base64(signature_b64, " \t\r\n");
  if (!file) return fail("the signature is not valid base64");
  const auto lines = split_lines(as_text(*file));
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return fail("the signature is not a minisign signature file");

  const auto box = decode_base64(lines[1], nullptr);
  if (!box) return fail("the signature line is not valid base64");
  // Exactly 2 + 8 + 64 = 74 bytes: the tag, the key ID, then the signature.
  if (box->size() != kAlgorithmSize + kKeyIdSize + kSignatureSize)
    return fail("the signature has the wrong length for a minisign signature");
  Signature signature;
  // "ED" marks a prehashed signature and "Ed" a plain one; any other tag is refused.
  if ((*box)[0] == 'E' && (*box)[1] == 'D') {
    signature.prehashed = true;
  } else if (!((*box)[0] == 'E' && (*box)[1] == 'd')) {
    return fail("the signature uses an algorithm other than Ed25519");
  }
  std::copy_n(box->begin() + kAlgorithmSize, kKeyIdSize, signature.key_id.begin());
  std::copy_n(box->begin() + kAlgorithmSize + kKeyIdSize, kSignatureSize, signature.signature.begin());

  // The global signature is checked against exactly this text.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = decode_base64(lines[3], nullptr);
  if (!global) return fail("the global signature is not valid base64");
  if (global->size() != kSignatureSize) return fail("the global signature has the wrong length");
  std::copy_n(global->begin(), kSignatureSize, signature.global_signature.begin());
  return signature;
}

bool ed25519_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> key) {
  // libsodium returns 0 only for a valid signature; the callers pass fixed arrays, which set the
  // signature and key sizes.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace

Result<std::string> verify_minisign(std::span<const std::uint8_t> file, std::string_view public_key_b64,
                                    std::string_view signature_b64) {
  if (auto ready = sodium_ready(); !ready) return fail(ready.error());
  auto key = decode_public_key(public_key_b64);
  if (!key) return fail(key.error());
  auto signature = decode_signature(signature_b64);
  if (!signature) return fail(signature.error());

  // A mismatched key ID fails before any signature check and reports both IDs.
  if (signature->key_id != key->id)
    return fail("the signature was made with another key (key ID " + key_id_text(signature->key_id) +
                ") than the configured one (key ID " + key_id_text(key->id) + ")");

  if (signature->prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // An unkeyed BLAKE2b digest of the maximum length, 64 bytes, which is what a prehashed
    // signature covers.
    crypto_generichash(digest.data(), digest.size(), file.data(), file.size(), nullptr, 0);
    if (!ed25519_verify(signature->signature, digest, key->key))
      return fail("the signature does not match the downloaded file");
  } else if (!ed25519_verify(signature->signature, file, key->key)) {
    return fail("the signature does not match the downloaded file");
  }

  // The global signature covers the 64 signature bytes followed by the comment text, so the
  // comment cannot be moved onto another valid signature.
  Bytes signed_comment(signature->signature.begin(), signature->signature.end());
  signed_comment.insert(signed_comment.end(), signature->trusted_comment.begin(),
                        signature->trusted_comment.end());
  if (!ed25519_verify(signature->global_signature, signed_comment, key->key))
    return fail("the trusted comment does not match its global signature");
  return std::move(signature->trusted_comment);
}

Status check_signed_version(std::string_view trusted_comment, std::string_view announced_version) {
  std::optional<std::string_view> signed_version;
  // Fields are tab-separated and the first one starting with "version:" is taken, so
  // "file:ombrin.tar.gz\tversion:v1.2.0" gives "v1.2.0".
  for (std::string_view rest = trusted_comment;;) {
    const auto tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with("version:")) {
      signed_version = field.substr(std::string_view("version:").size());
      break;
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  // A trusted comment with no version field passes the check.
  if (!signed_version) return {};

  const auto signed_semver = parse_semver(strip_leading_v(*signed_version));
  const auto announced_semver = parse_semver(strip_leading_v(announced_version));
  // When both sides parse as semantic versions they are compared as versions after leading "v"s
  // are dropped, so "v1.2.0" matches "1.2.0"; otherwise the raw texts must be equal.
  const bool same = signed_semver && announced_semver ? *signed_semver == *announced_semver
                                                      : *signed_version == announced_version;
  if (same) return {};
  return fail("The update was signed for version " + std::string(*signed_version) +
              " but the update endpoint announced version " + std::string(announced_version) +
              ". The endpoint response may have been tampered with to force installing a different release.");
}

Status verify_release(std::span<const std::uint8_t> file, std::string_view public_key_b64,
                      std::string_view signature_b64, std::string_view announced_version) {
  // The signature must hold before the version in its comment is compared.
  auto trusted_comment = verify_minisign(file, public_key_b64, signature_b64);
  if (!trusted_comment) return fail(trusted_comment.error());
  return check_signed_version(*trusted_comment, announced_version);
}

}  // namespace ombrin
