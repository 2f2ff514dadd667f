#pragma once
// Text helpers for what the daemon and its scripts hand back to us.

#include <string>
#include <string_view>

namespace ombrin {

// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8, putting U+FFFD in place of every maximal ill-formed subpart.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);
// Drops Unicode white space at both ends of well-formed UTF-8 text.
[[nodiscard]] std::string_view trim_whitespace(std::string_view text);
// The operating system's text for an error number, with no prefix.
[[nodiscard]] std::string os_error_text(int error_number);

}  // namespace ombrin
