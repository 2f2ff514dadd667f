#pragma once
// Base64 (the standard alphabet, padded), the form keys and signatures travel in.

#include <string>
#include <string_view>

namespace ombrin::testing {

[[nodiscard]] std::string base64(std::string_view bytes);

// Throws on text that is not valid base64.
[[nodiscard]] std::string decode_base64(std::string_view text);

}  // namespace ombrin::testing
