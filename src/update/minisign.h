#pragma once
// Checking a release file against its minisign signature and the version it was signed for.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ombrin {

// Verifies `signature_b64` (base64 of a whole .minisig file) over `file` with `public_key_b64`
// (base64 of a whole minisign public-key file). Accepts pre-hashed ("ED") and legacy ("Ed")
// signatures. Answers the trusted comment, whose integrity the global signature has just proven.
[[nodiscard]] Result<std::string> verify_minisign(std::span<const std::uint8_t> file,
                                                  std::string_view public_key_b64,
                                                  std::string_view signature_b64);

// The trusted comment may name the version it was signed for ("version:" field, tab-separated);
// that version must be the one the feed announced. A comment without it is accepted.
[[nodiscard]] Status check_signed_version(std::string_view trusted_comment,
                                          std::string_view announced_version);

// Both checks, in that order.
[[nodiscard]] Status verify_release(std::span<const std::uint8_t> file, std::string_view public_key_b64,
                                    std::string_view signature_b64, std::string_view announced_version);

}  // namespace ombrin
