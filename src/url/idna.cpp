/*
 * Converts a Unicode domain to its ASCII form. ASCII text without "xn--" labels is only
 * lower-cased; anything else is mapped code point by code point through idna_mapping, normalised
 * to NFC and split on dots. Each label is validated, an "xn--" label after Punycode decoding; the
 * bidi rule runs over all labels once any holds right-to-left text, and non-ASCII labels are
 * written back as "xn--" plus Punycode.
 */
#include "url/idna.h"

#include <vector>

#include "url/punycode.h"
#include "url/text.h"
#include "url/unicode.h"

namespace ombrin::url::detail {
namespace {

using tables::BidiClass;
using tables::IdnaStatus;
using tables::JoiningType;

constexpr std::uint8_t kVirama = 9;

// Punycode takes time quadratic in the label length; DNS labels hold at most 63 octets, so this bound
// only turns away absurd input instead of stalling on it.
constexpr std::size_t kMaxPunycodeLabel = 10000;

bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

std::vector<std::u32string_view> split_labels(std::u32string_view domain) {
  std::vector<std::u32string_view> labels;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find(U'.', start);
    if (dot == std::u32string_view::npos) {
      labels.push_back(domain.substr(start));
      return labels;
    }
    labels.push_back(domain.substr(start, dot - start));
    start = dot + 1;
  }
}

bool is_ascii(std::u32string_view text) {
  for (char32_t c : text) {
    if (c > 0x7F) return false;
  }
  return true;
}

// The zero-width joiners may only stand where the script needs them (RFC 5892, appendix A).
bool joiners_allowed(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char32_t c = label[i];
    if (c != 0x200C && c != 0x200D) continue;
    // Either joiner directly after a code point of the virama combining class is allowed.
    if (i > 0 && combining_class(label[i - 1]) == kVirama) continue;
    // Otherwise ZWJ is never allowed; ZWNJ needs the joining context checked below.
    if (c == 0x200D) return false;
    // ZWNJ: (L|D) T* ZWNJ T* (R|D)
    std::size_t before = i;
    while (before > 0 && joining_type(label[before - 1]) == JoiningType::t) --before;
    if (before == 0) return false;
    const JoiningType left = joining_type(label[before - 1]);
    if (left != JoiningType::l && left != JoiningType::d) return false;
    std::size_t after = i + 1;
    while (after < label.size() && joining_type(label[after]) == JoiningType::t) ++after;
    if (after == label.size()) return false;
    const JoiningType right = joining_type(label[after]);
    if (right != JoiningType::r && right != JoiningType::d) return false;
  }
  return true;
}

// The six conditions of RFC 5893, section 2, for one label of a domain that holds right-to-left text.
bool satisfies_bidi_rule(std::u32string_view label) {
  if (label.empty()) return true;
  const BidiClass first = bidi_class(label[0]);
  if (first != BidiClass::l && first != BidiClass::r && first != BidiClass::al) return false;
  // The first code point fixes the direction: an R or AL start makes the label right-to-left.
  const bool rtl = first != BidiClass::l;
  // The last code point that is not a non-spacing mark.
  std::size_t end = label.size();
  while (end > 0 && bidi_class(label[end - 1]) == BidiClass::nsm) --end;
  if (end == 0) return false;
  const BidiClass last = bidi_class(label[end - 1]);
  bool has_en = false;
  bool has_an = false;
  for (char32_t c : label) {
    const BidiClass bidi = bidi_class(c);
    switch (bidi) {
      case BidiClass::r:
      case BidiClass::al:
        if (!rtl) return false;
        break;
      case BidiClass::an:
        if (!rtl) return false;
        has_an = true;
        break;
      case BidiClass::l:
        if (rtl) return false;
        break;
      case BidiClass::en:
        has_en = true;
        break;
      case BidiClass::es:
      case BidiClass::cs:
      case BidiClass::et:
      case BidiClass::on:
      case BidiClass::bn:
      case BidiClass::nsm:
        break;
      case BidiClass::other:
        return false;
    }
  }
  if (rtl) {
    // Right-to-left labels may not mix European and Arabic-Indic digits, and must end, past
    // trailing marks, in R, AL, EN or AN.
    if (has_en && has_an) return false;
    return last == BidiClass::r || last == BidiClass::al || last == BidiClass::en || last == BidiClass::an;
  }
  return last == BidiClass::l || last == BidiClass::en;
}

// One R, AL or AN code point anywhere puts every label under the bidi rule, including purely
// left-to-right ones.
bool is_bidi_domain(const std::vector<std::u32string>& labels) {
  for (const auto& label : labels) {
    for (char32_t c : label) {
      const BidiClass bidi = bidi_class(c);
      if (bidi == BidiClass::r || bidi == BidiClass::al || bidi == BidiClass::an) return true;
    }
  }
  return false;
}

// The validity criteria of UTS #46 for one label, apart from the bidi rule, which needs the whole domain.
Status check_label(std::u32string_view label, bool decoded_from_punycode) {
  // An empty label, such as the one after a trailing dot, passes without checks.
  if (label.empty()) return {};
  if (decoded_from_punycode) {
    // Decoded labels must already be in NFC and may not themselves start with "xn--".
    if (to_nfc(label) != label) return fail("invalid domain: a Punycode label is not in normal form");
    if (starts_with_ace_prefix(label)) return fail("invalid domain: a Punycode label decodes to \"xn--\"");
  }
  if (is_mark(label[0])) return fail("invalid domain: a label starts with a combining mark");
  for (char32_t c : label) {
    // A dot can only come from decoded Punycode, since every other label was split on dots after
    // mapping.
    if (c == '.') return fail("invalid domain: a Punycode label holds a dot");
    // Decoded labels skipped the mapping step, so this is where a mapped, ignored or disallowed
    // code point in them is rejected.
    if (idna_mapping(c).status != IdnaStatus::valid) return fail("invalid domain: disallowed code point");
  }
  if (!joiners_allowed(label)) return fail("invalid domain: a zero-width joiner where none may stand");
  return {};
}

}  // namespace

Result<std::string> domain_to_ascii(std::u32string_view domain) {
  // Plain ASCII domains without Punycode labels only need lower-casing.
  bool simple = is_ascii(domain);
  if (simple) {
    for (std::u32string_view label : split_labels(domain)) {
      if (starts_with_ace_prefix(label)) simple = false;
    }
  }
  if (simple) {
    std::string out;
    for (char32_t c : domain) out.push_back(static_cast<char>(ascii_lower(c)));
    // An empty domain fails here; the forbidden code points of an ASCII domain are checked by
    // parse_host after this returns.
    if (out.empty()) return fail("empty host");
    return out;
  }

  std::u32string mapped;
  for (char32_t c : domain) {
    const IdnaMapping mapping = idna_mapping(c);
    switch (mapping.status) {
      case IdnaStatus::valid:
        mapped.push_back(c);
        break;
      case IdnaStatus::ignored:
        break;
      case IdnaStatus::mapped:
        // A mapping gives either one code point in `single` or a sequence in `replacement`; an
        // empty replacement selects `single`.
        if (mapping.replacement.empty()) {
          mapped.push_back(mapping.single);
        } else {
          mapped += mapping.replacement;
        }
        break;
      case IdnaStatus::disallowed:
        return fail("invalid domain: disallowed code point");
    }
  }
  const std::u32string normalized = to_nfc(mapped);

  std::vector<std::u32string> labels;
  for (std::u32string_view label : split_labels(normalized)) {
    if (!starts_with_ace_prefix(label)) {
      if (auto status = check_label(label, false); !status) return fail(status.error());
      labels.emplace_back(label);
      continue;
    }
    if (!is_ascii(label)) return fail("invalid domain: a Punycode label holds non-ASCII text");
    if (label.size() > kMaxPunycodeLabel) return fail("invalid domain: a label is too long");
    std::string ascii;
    // Drops the four-character "xn--" prefix; the ASCII check above guarantees each code point
    // fits in a char.
    for (char32_t c : label.substr(4)) ascii.push_back(static_cast<char>(c));
    auto decoded = punycode_decode(ascii);
    if (!decoded) return fail("invalid domain: bad Punycode");
    // A label that decodes to nothing or to plain ASCII is rejected, so an ASCII label has only
    // its plain spelling.
    if (decoded->empty() || is_ascii(*decoded))
      return fail("invalid domain: a Punycode label holds only ASCII");
    if (auto status = check_label(*decoded, true); !status) return fail(status.error());
    labels.push_back(std::move(*decoded));
  }
  if (is_bidi_domain(labels)) {
    for (const auto& label : labels) {
      if (!satisfies_bidi_rule(label)) return fail("invalid domain: mixes text directions");
    }
  }

  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out.push_back('.');
    // Decoded Punycode labels are never ASCII, so this branch takes only plain labels; every
    // decoded one is encoded afresh below.
    if (is_ascii(labels[i])) {
      out += encode_utf8(labels[i]);
      continue;
    }
    // Labels that were not "xn--" never passed the bound above, so it is applied before encoding
    // them.
    if (labels[i].size() > kMaxPunycodeLabel) return fail("invalid domain: a label is too long");
    auto encoded = punycode_encode(labels[i]);
    if (!encoded) return fail("invalid domain: a label is too long for Punycode");
    out += "xn--" + *encoded;
  }
  // A domain whose code points were all ignored maps to nothing and fails here.
  if (out.empty()) return fail("empty host");
  return out;
}

}  // namespace ombrin::url::detail
