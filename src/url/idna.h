#pragma once
// Domain to ASCII: UTS #46 processing with the options the URL Standard uses for hosts.

#include <string>
#include <string_view>

#include "base/result.h"

namespace ombrin::url::detail {

// Maps, normalises and validates a domain and converts its labels to Punycode
// (CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off; CheckBidi and CheckJoiners on;
// nontransitional). Fails when the result is empty.
[[nodiscard]] Result<std::string> domain_to_ascii(std::u32string_view domain);

}  // namespace ombrin::url::detail
