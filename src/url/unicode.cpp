/*
 * Converts text to NFC and looks up per-code-point Unicode properties, all by binary search over
 * sorted generated tables. to_nfc works in three passes. It fully decomposes each code point
 * through decompose_into, stably orders each run of non-starters by combining_class, then
 * recombines pairs through compose_pair. Hangul syllables skip the tables and are split and joined
 * arithmetically. The property lookups return a fixed default for any code point outside every
 * range.
 */
#include "url/unicode.h"

#include <algorithm>

namespace ombrin::url::detail {
namespace {

using tables::ValueRange;

// Needs ranges sorted by first. upper_bound finds the first range starting after c, and the one
// before it is the only candidate. For example, with {10..20} and {30..40}, c = 25 gives {10..20},
// and 25 > 20 yields null, as does any c below the first range.
const ValueRange* find_range(std::span<const ValueRange> ranges, char32_t c) {
  const auto it =
      std::upper_bound(ranges.begin(), ranges.end(), c,
                       [](char32_t value, const ValueRange& range) { return value < range.first; });
  if (it == ranges.begin()) return nullptr;
  const ValueRange& range = *std::prev(it);
  return c <= range.last ? &range : nullptr;
}

// Hangul syllables from U+AC00 are 19 leads × 21 vowels × 28 trail slots (slot 0 meaning no
// trail), 11172 in all.
constexpr char32_t kHangulBase = 0xAC00;
constexpr char32_t kLeadBase = 0x1100;
constexpr char32_t kVowelBase = 0x1161;
constexpr char32_t kTrailBase = 0x11A7;
constexpr char32_t kVowelCount = 21;
constexpr char32_t kTrailCount = 28;
constexpr char32_t kSyllableCount = 11172;

// Appends the full canonical decomposition of c. For U+AC01, index 1 gives lead 0x1100, vowel
// 0x1161 and, since 1 % 28 = 1, trail 0x11A8.
void decompose_into(std::u32string& out, char32_t c) {
  if (c >= kHangulBase && c < kHangulBase + kSyllableCount) {
    const char32_t index = c - kHangulBase;
    out.push_back(kLeadBase + index / (kVowelCount * kTrailCount));
    out.push_back(kVowelBase + (index % (kVowelCount * kTrailCount)) / kTrailCount);
    if (index % kTrailCount != 0) out.push_back(kTrailBase + index % kTrailCount);
    return;
  }
  const auto& table = tables::kDecompositions;
  const auto it =
      std::lower_bound(table.begin(), table.end(), c,
                       [](const tables::Decomposition& d, char32_t value) { return d.code_point < value; });
  // A code point with no table entry decomposes to itself.
  if (it == table.end() || it->code_point != c) {
    out.push_back(c);
    return;
  }
  // Canonical decompositions nest only a few levels deep.
  for (std::size_t i = 0; i < it->length; ++i)
    decompose_into(out, tables::kDecompositionPool[it->offset + i]);
}

// Returns the canonical composite of the pair, or 0 when none exists. Lead plus vowel gives an LV
// syllable, so 0x1100 + 0x1161 gives 0xAC00. A trail joins only a syllable with no trail yet, and
// 0x11A7 itself is excluded.
char32_t compose_pair(char32_t first, char32_t second) {
  if (first >= kLeadBase && first < kLeadBase + 19 && second >= kVowelBase &&
      second < kVowelBase + kVowelCount) {
    return kHangulBase + ((first - kLeadBase) * kVowelCount + (second - kVowelBase)) * kTrailCount;
  }
  if (first >= kHangulBase && first < kHangulBase + kSyllableCount &&
      (first - kHangulBase) % kTrailCount == 0 && second > kTrailBase && second < kTrailBase + kTrailCount) {
    return first + (second - kTrailBase);
  }
  // Entries are ordered by first, then second, matching the comparator.
  const auto& table = tables::kCompositions;
  const auto it = std::lower_bound(
      table.begin(), table.end(), std::pair{first, second},
      [](const tables::Composition& entry, const std::pair<char32_t, char32_t>& key) {
        return entry.first != key.first ? entry.first < key.first : entry.second < key.second;
      });
  if (it == table.end() || it->first != first || it->second != second) return 0;
  return it->composite;
}

}  // namespace

// Only mapped code points carry a mapping; other statuses return an empty replacement and single
// 0.
IdnaMapping idna_mapping(char32_t c) {
  const auto& table = tables::kIdnaRanges;
  const auto it =
      std::upper_bound(table.begin(), table.end(), c,
                       [](char32_t value, const tables::IdnaRange& range) { return value < range.first; });
  const tables::IdnaRange& range = *std::prev(it);  // the first range starts at U+0000
  IdnaMapping mapping{range.status, {}, 0};
  if (range.status != tables::IdnaStatus::mapped) return mapping;
  // With length 0 the delta is a signed offset from c itself; otherwise it is an index into the
  // mapping pool.
  if (range.length == 0) {
    mapping.single = static_cast<char32_t>(static_cast<std::int64_t>(c) + range.delta);
  } else {
    mapping.replacement = std::u32string_view(tables::kIdnaMappingPool.data() + range.delta, range.length);
  }
  return mapping;
}

// Code points in no range are starters, class 0.
std::uint8_t combining_class(char32_t c) {
  const ValueRange* range = find_range(tables::kCombiningClasses, c);
  return range ? range->value : 0;
}

// Unlisted code points default to class L.
tables::BidiClass bidi_class(char32_t c) {
  const ValueRange* range = find_range(tables::kBidiClasses, c);
  return range ? static_cast<tables::BidiClass>(range->value) : tables::BidiClass::l;
}

// Unlisted code points default to joining type U.
tables::JoiningType joining_type(char32_t c) {
  const ValueRange* range = find_range(tables::kJoiningTypes, c);
  return range ? static_cast<tables::JoiningType>(range->value) : tables::JoiningType::u;
}

bool is_mark(char32_t c) { return find_range(tables::kMarks, c) != nullptr; }

std::u32string to_nfc(std::u32string_view text) {
  std::u32string decomposed;
  decomposed.reserve(text.size());
  for (char32_t c : text) decompose_into(decomposed, c);

  // Canonical ordering: stable sort of each run of non-starters by combining class.
  for (std::size_t i = 0; i < decomposed.size();) {
    if (combining_class(decomposed[i]) == 0) {
      ++i;
      continue;
    }
    // The run stops at the next starter. A stable sort keeps marks of equal class in their input
    // order, which canonical ordering requires.
    std::size_t end = i;
    while (end < decomposed.size() && combining_class(decomposed[end]) != 0) ++end;
    std::stable_sort(decomposed.begin() + static_cast<std::ptrdiff_t>(i),
                     decomposed.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
    i = end;
  }

  // Canonical composition.
  std::u32string out;
  out.reserve(decomposed.size());
  std::size_t starter = std::u32string::npos;
  bool adjacent = false;  // nothing kept between the starter and the current code point
  int last_class = 0;     // class of the last code point kept after the starter
  for (char32_t c : decomposed) {
    const int cc = combining_class(c);
    // Between the starter and c only non-starters in canonical order remain, so c is blocked exactly
    // when the last of them has the same or a higher class.
    if (starter != std::u32string::npos && (adjacent || last_class < cc)) {
      // On success c is absorbed and nothing else changes, so later marks are still checked
      // against the same last kept class.
      if (const char32_t composite = compose_pair(out[starter], c); composite != 0) {
        out[starter] = composite;
        continue;
      }
    }
    // A starter that did not compose becomes the new starter. Any earlier starter can no longer
    // combine.
    if (cc == 0) {
      starter = out.size();
      adjacent = true;
    } else {
      adjacent = false;
      last_class = cc;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace ombrin::url::detail
