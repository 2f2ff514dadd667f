#pragma once
// Lookups in the generated Unicode tables, and NFC normalisation.

#include <string>
#include <string_view>

#include "url/unicode_tables.h"

namespace ombrin::url::detail {

struct IdnaMapping {
  tables::IdnaStatus status;
  std::u32string_view replacement;  // for kMapped when the pool holds it; empty otherwise
  char32_t single = 0;              // for kMapped to one code point
};

[[nodiscard]] IdnaMapping idna_mapping(char32_t c);
[[nodiscard]] std::uint8_t combining_class(char32_t c);
[[nodiscard]] tables::BidiClass bidi_class(char32_t c);
[[nodiscard]] tables::JoiningType joining_type(char32_t c);
[[nodiscard]] bool is_mark(char32_t c);

[[nodiscard]] std::u32string to_nfc(std::u32string_view text);

}  // namespace ombrin::url::detail
