#include "url/idna.h"

#include "url/text.h"

namespace ombrin::url::detail {

Result<std::string> domain_to_ascii(std::u32string_view domain) {
  std::string out;
  for (char32_t c : domain) {
    if (c > 0x7F) return fail("not yet");
    out.push_back(static_cast<char>(ascii_lower(c)));
  }
  if (out.empty()) return fail("empty host");
  return out;
}

}  // namespace ombrin::url::detail
