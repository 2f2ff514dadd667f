#pragma once
// Punycode (RFC 3492), the encoding of non-ASCII domain labels.

#include <optional>
#include <string>
#include <string_view>

namespace ombrin::url::detail {

// Encodes a label without the "xn--" prefix; nullopt on arithmetic overflow.
[[nodiscard]] std::optional<std::string> punycode_encode(std::u32string_view input);
// Decodes a label given without the "xn--" prefix; nullopt for malformed input.
[[nodiscard]] std::optional<std::u32string> punycode_decode(std::string_view input);

}  // namespace ombrin::url::detail
